// Renders a fixed set of frames and prints one hash per frame. Built twice,
// against the renderer compiled normally and compiled for a CPU with fused
// multiply-add: the exact-arithmetic flags must make the two agree.
//   render_hash --write FILE     write the hashes
//   render_hash --compare FILE   compare with FILE; exit 77 when the CPU
//                                cannot run the FMA build
#include "test_host.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

using namespace zt_test;

// Mixes in one byte at a time by xor and multiply, with 64-bit wrap-around, so the position of a
// byte counts as well as its value. A size of zero returns the start value.
uint64_t Fnv(const void* data, size_t size) {
    uint64_t h = 1469598103934665603ull;
    const auto* p = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        h ^= p[i];
        h *= 1099511628211ull;
    }
    return h;
}

template <class Pixel>
uint64_t RenderHash(int32_t shape, int32_t reverse, int32_t quality, Fixed completion, Fixed direction) {
    TestHost host;
    FrameParams v;
    v.shape = shape;
    v.reverse = reverse;
    v.completion = completion;
    v.direction = direction;
    // The centre has a fractional part, and the ratios 2/3 and 10/11 below have no exact binary
    // form. Such inputs make the arithmetic round, which is where a fused multiply-add could give
    // another result.
    v.centerX = (37 << 16) + 4321;
    v.centerY = (21 << 16) + 999;
    v.intensity = 137 << 16;
    Frame<Pixel> frame(80, 48, v);
    frame.quality = quality;
    frame.downsampleX = {2, 3};
    frame.pixelAspect = {10, 11};
    const HostErr err = frame.Render(host);
    uint64_t h = Fnv(frame.output.pixels.data(), frame.output.pixels.size() * sizeof(Pixel));
    // The cast through uint32_t keeps a negative error code from spreading its sign over the upper
    // half of the hash.
    h ^= static_cast<uint64_t>(static_cast<uint32_t>(err));
    // The sample points are part of the result too.
    for (const auto& s : host.samples) {
        // Copied out field by field because the sampling parameters also hold a pointer to the
        // source, which can differ from run to run. The factor 31 makes the order of the samples
        // count.
        const int32_t words[5] = {s.fx, s.fy, s.params.xRadius, s.params.yRadius, s.params.area};
        h = h * 31 + Fnv(words, sizeof(words));
    }
    return h;
}

// Gives 3 * 2 * 2 * 5 * 3 = 180 lines, each with its settings in decimal and then the 8-bit and
// 16-bit hashes in hex. The completions stay off 0 and 100 %, where no kernel runs.
std::string AllHashes() {
    std::ostringstream out;
    const Fixed completions[] = {1, 7 << 16, (33 << 16) + 777, 50 << 16, (91 << 16) + 12};
    const Fixed directions[] = {0, 17 << 16, -(123 << 16) - 5};
    for (int32_t shape = 1; shape <= 3; ++shape) {
        for (const int32_t reverse : {0, 1}) {
            for (const int32_t quality : {0, 1}) {
                for (const Fixed c : completions) {
                    for (const Fixed d : directions) {
                        out << shape << ' ' << reverse << ' ' << quality << ' ' << c << ' ' << d << ' ' << std::hex
                            << RenderHash<Pixel8>(shape, reverse, quality, c, d) << ' '
                            << RenderHash<Pixel16>(shape, reverse, quality, c, d) << std::dec << '\n';
                    }
                }
            }
        }
    }
    return out.str();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: " << argv[0] << " --write FILE | --compare FILE\n";
        return 2;
    }
#ifdef ZT_RENDER_HASH_NEEDS_FMA
    __builtin_cpu_init();
    // Has to come before AllHashes, the first call into the renderer: without these features the
    // FMA build could stop on an illegal instruction.
    if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("bmi2")) {
        std::cout << "this CPU cannot run the FMA build; skipped\n";
        return 77;
    }
#endif
    const std::string hashes = AllHashes();
    if (std::strcmp(argv[1], "--write") == 0) {
        std::ofstream file(argv[2], std::ios::binary);
        file << hashes;
        return file.good() ? 0 : 1;
    }
    if (std::strcmp(argv[1], "--compare") == 0) {
        std::ifstream file(argv[2], std::ios::binary);
        std::stringstream expected;
        expected << file.rdbuf();
        // Catches a file that could not be opened. One that opens but is empty goes on to the
        // comparison and fails there.
        if (!file.good() && expected.str().empty()) {
            std::cerr << "cannot read " << argv[2] << "\n";
            return 1;
        }
        if (expected.str() != hashes) {
            std::istringstream a(expected.str()), b(hashes);
            std::string la, lb;
            // The outcome is already settled; this prints the lines that differ and stops at the
            // end of the shorter text.
            while (std::getline(a, la) && std::getline(b, lb)) {
                if (la != lb) std::cerr << "differs: " << la << "  vs  " << lb << "\n";
            }
            return 1;
        }
        std::cout << "identical frames\n";
        return 0;
    }
    std::cerr << "unknown option " << argv[1] << "\n";
    return 2;
}
