// zt_web_peer: the native side of the browser benchmark (bench/web_bench.mjs).
// The page's own C API (web/src/api.cpp) compiled natively, with the module
// linked in as the browser build links it, renders the same picture and
// setting as the page and prints the milliseconds of each render as JSON, so
// the benchmark can alternate the page and this program in one run.
//
//   zt_web_peer RGBA-FILE WIDTH HEIGHT SHAPE QUALITY THREADS FRAMES
//
// RGBA-FILE holds WIDTH x HEIGHT 8-bit RGBA pixels; SHAPE is the choice
// number (1 Doors, 2 Round, 3 Square); QUALITY 1 high, 0 draft.
#include "../web/src/api.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 8) {
        std::fprintf(stderr, "usage: zt_web_peer RGBA-FILE WIDTH HEIGHT SHAPE QUALITY THREADS FRAMES\n");
        return 2;
    }
    std::ifstream file(argv[1], std::ios::binary);
    const std::vector<char> pixels((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    if (width <= 0 || height <= 0 || pixels.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
        std::fprintf(stderr, "zt_web_peer: %s does not hold %dx%d RGBA pixels\n", argv[1], width, height);
        return 1;
    }
    ZtInstance* instance = zt_create(std::atoi(argv[6]));
    if (instance == nullptr) return 1;
    if (zt_set_number(instance, "Completion", 50) != 0 || zt_set_number(instance, "Shape", std::atof(argv[4])) != 0 ||
        zt_set_number(instance, "Direction", 30) != 0) {
        std::fprintf(stderr, "zt_web_peer: %s\n", zt_last_error(instance));
        return 1;
    }
    std::vector<unsigned char> out(pixels.size());
    const int frames = std::atoi(argv[7]);
    std::printf("[");
    for (int i = 0; i < frames; ++i) {
        const auto start = std::chrono::steady_clock::now();
        if (zt_render(instance, pixels.data(), nullptr, width, height, 8, 8, std::atoi(argv[5]), 1, out.data()) != 0) {
            std::fprintf(stderr, "zt_web_peer: %s\n", zt_last_error(instance));
            return 1;
        }
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s%.3f", i == 0 ? "" : ",", ms);
    }
    std::printf("]\n");
    zt_destroy(instance);
    return 0;
}
