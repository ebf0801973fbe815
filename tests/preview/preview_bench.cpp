// What keeping an effect instance per page saves: the same 1080p frame
// request rendered by a page's kept instance and by a new instance, timed
// alternately (kept, new, kept, new, ...) in one process; prints the median
// ratio new / kept with its spread, for Round and Doors at high quality,
// full and half resolution.
//   raycurtain_preview_bench [pairs]
#include "edit/effect_options.h"
#include "media/image_io.h"
#include "preview/session.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

using namespace raycurtain;
using namespace raycurtain::preview;

namespace {

Image Picture(int32_t w, int32_t h, int seed) {
    Image image = Image::Make(w, h, 8);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            image.p8[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)] =
                Pixel8{255, static_cast<uint8_t>(x * 255 / (w - 1)), static_cast<uint8_t>((y * 7 + seed * 50) % 256),
                       static_cast<uint8_t>(((x / 9 + y / 9 + seed) % 2) * 200 + 30)};
        }
    }
    return image;
}

double Ms(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
    const int pairs = argc > 1 ? std::atoi(argv[1]) : 15;
    const std::string dir = (std::filesystem::temp_directory_path() / ("raycurtain-preview-bench-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
    WriteImage(dir + "/a.png", Picture(1920, 1080, 0));
    WriteImage(dir + "/b.png", Picture(1920, 1080, 1));
    const standin::Module module = standin::Module::Load(ResolveModulePath(""));
    SessionInputs inputs;
    inputs.a = dir + "/a.png";
    inputs.b = dir + "/b.png";
    Session session(module, inputs);
    std::printf("1080p A over B, all cores, %d alternating pairs each: a new instance's frame / the kept instance's\n", pairs);
    for (const char* shape : {"Round", "Doors"}) {
        for (const char* downsample : {"1", "2"}) {
            std::vector<double> ratios, kept, fresh;
            for (int i = 0; i < pairs; ++i) {
                // A new value each time, as a slider moves.
                const FrameRequest request = session.Parse(
                    {{"completion", std::to_string(30 + i % 40)}, {"shape", shape}, {"downsample", downsample}});
                const double k = Ms([&] { session.Render(request, "bench"); });
                const double f = Ms([&] { session.RenderFresh(request); });
                kept.push_back(k);
                fresh.push_back(f);
                ratios.push_back(f / k);
            }
            auto median = [](std::vector<double> v) {
                std::sort(v.begin(), v.end());
                return v[v.size() / 2];
            };
            std::printf("  %-5s %s: kept %.1f ms, new %.1f ms (medians); new/kept median %.2f (%.2f to %.2f)\n", shape,
                        std::string(downsample) == "1" ? "full" : "half", median(kept), median(fresh), median(ratios),
                        *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
        }
    }
    std::filesystem::remove_all(dir);
    return 0;
}
