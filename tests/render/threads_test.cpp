// The same frame, bit for bit, whatever the number of threads the host
// runs the kernels on.
#include "test_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace zt_test {
namespace {

// Each call builds its own host, parameters and frame, so two runs share no state and differ only
// in the arguments. The pixels are returned as a copy because the frame ends with the call.
template <class Pixel>
std::vector<Pixel> RenderWith(int threads, int32_t shape, int32_t reverse, int32_t quality) {
    TestHost host;
    host.threads = threads;
    FrameParams v;
    v.shape = shape;
    v.reverse = reverse;
    v.completion = 45 << 16;
    // The values are 16.16 fixed point: 12345 / 65536 adds about 0.188, so the centre lies between
    // pixels.
    v.centerX = (70 << 16) + 12345;
    v.centerY = 40 << 16;
    v.direction = 33 << 16;
    Frame<Pixel> frame(160, 96, v);
    frame.quality = quality;
    EXPECT_EQ(frame.Render(host), 0);
    return frame.output.pixels;
}

template <class Pixel>
bool SameBytes(const std::vector<Pixel>& a, const std::vector<Pixel>& b) {
    // The size test must come first, since memcmp reads a.size() elements from both buffers.
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Pixel)) == 0;
}

TEST(Threads, FramesAreIdenticalAtEveryThreadCount) {
    for (int32_t shape = 1; shape <= 3; ++shape) {
        for (const int32_t reverse : {0, 1}) {
            const int32_t quality = shape == 1 ? 1 : 0;
            // Rendered once per shape and direction on one thread; this is the baseline for 2, 3
            // and 8 threads.
            const auto serial8 = RenderWith<Pixel8>(1, shape, reverse, quality);
            const auto serial16 = RenderWith<Pixel16>(1, shape, reverse, quality);
            for (const int threads : {2, 3, 8}) {
                EXPECT_TRUE(SameBytes(serial8, RenderWith<Pixel8>(threads, shape, reverse, quality)))
                    << "8-bit shape " << shape << " reverse " << reverse << " threads " << threads;
                EXPECT_TRUE(SameBytes(serial16, RenderWith<Pixel16>(threads, shape, reverse, quality)))
                    << "16-bit shape " << shape << " reverse " << reverse << " threads " << threads;
            }
        }
    }
}

}  // namespace
}  // namespace zt_test
