// A frame is the same bits at every thread count and on every run: a few
// hundred generated cases (every shape, both directions, both depths, both
// qualities, odd sizes, downsampling, pixel aspect ratios, sub-extents and
// varied parameter values) rendered by the built module through the
// stand-in host on one thread and on a pool of eight.
//
// Sanitizer builds run fewer cases (ZT_SANITIZED); the environment variable
// ZT_DETERMINISM_CASES sets the number of cases explicitly.
#include "standin/host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using standin::Depth;
using standin::Effect;
using standin::Frame;
using standin::Host;
using standin::Module;
using standin::RenderSettings;

// The indexes under which Renderer sets the parameters, running from 1 to 8. They have to follow
// the module's own parameter order, since the setters receive just the number.
enum : int32_t { kCompletion = 1, kCenter, kIntensity, kShape, kDirection, kColorFromSource, kColor, kReverse };

#ifdef ZT_SANITIZED
// MakeCase goes through its 24 combinations of depth, shape, direction and quality in turn, so 96
// cases are four full rounds.
constexpr int kDefaultCases = 96;
#else
// Thirteen full rounds of the 24 combinations and eight cases more.
constexpr int kDefaultCases = 320;
#endif

// Text that is not a number, zero and negative numbers fall back to the default. A count below 24
// leaves some combinations of depth, shape, direction and quality untested.
int CaseCount() {
    if (const char* text = std::getenv("ZT_DETERMINISM_CASES"); text != nullptr && *text != '\0') {
        const int n = std::atoi(text);
        if (n > 0) return n;
    }
    return kDefaultCases;
}

// splitmix64: the same sequence on every platform and library.
struct Rng {
    // Any start value will do, zero included, because Next adds a constant before it mixes.
    uint64_t state;
    uint64_t Next() {
        // The addition and the products wrap at 64 bits, which is well defined for unsigned
        // numbers and part of the method.
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Needs lo <= hi. Equal bounds return lo but still use up one number of the sequence.
    int32_t Int(int32_t lo, int32_t hi) {  // inclusive
        return lo + static_cast<int32_t>(Next() % static_cast<uint64_t>(hi - lo + 1));
    }
    // The upper 53 bits divided by 2^53 give an evenly spaced fraction from 0 up to but not
    // including 1, which a double holds exactly.
    double Real(double lo, double hi) {
        return lo + (hi - lo) * static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0);
    }
    bool Chance(int percent) { return Int(0, 99) < percent; }
    uint8_t Byte() { return static_cast<uint8_t>(Next()); }
};

// Everything that defines one render, so that the same case can be given to several renderers and
// be printed when it fails.
struct Case {
    Depth depth = Depth::Bits8;
    int32_t width = 0, height = 0;
    // Popup choices count from 1, so MakeCase yields 1 to 3.
    int32_t shape = 1;
    bool reverse = false;
    bool colorFromSource = false;
    double completion = 0, centerX = 0, centerY = 0, intensity = 0, direction = 0;
    Pixel8 color{};
    RenderSettings settings;
    // Starts a second generator for the pixels in MakeInput, so the number of pixels drawn has no
    // influence on the parameters.
    uint64_t seed = 0;

    std::string Describe() const {
        std::ostringstream s;
        s << (depth == Depth::Bits16 ? 16 : 8) << "-bit " << width << "x" << height << " shape " << shape
          << (reverse ? " reverse" : " forward") << " quality " << settings.quality << " completion " << completion
          << " centre (" << centerX << ", " << centerY << ") direction " << direction << " intensity " << intensity
          << " colour from source " << colorFromSource << " downsample " << settings.downsampleX.num << "/"
          << settings.downsampleX.den << "," << settings.downsampleY.num << "/" << settings.downsampleY.den
          << " pixel aspect " << settings.pixelAspect.num << "/" << settings.pixelAspect.den;
        if (settings.extent) {
            const Rect& e = *settings.extent;
            s << " extent " << e.left << "," << e.top << "," << e.right << "," << e.bottom;
        }
        return s.str();
    }
};

// The index alone, with the sanitizer switch, determines the case, so a reported number can be run
// again. The values come from one sequence: adding, removing or moving a draw changes what follows
// it in every case.
Case MakeCase(int index, bool sanitized) {
    Rng rng{0x5EED0000u + static_cast<uint64_t>(index)};
    Case c;
    c.seed = rng.Next();
    // The four choices turn like the wheels of a counter. Index 13 gives 16 bits (13 % 2 = 1),
    // shape 1 (1 + 6 % 3), forward (2 % 2 = 0) and quality 1 (13 / 12 = 1).
    c.depth = index % 2 == 0 ? Depth::Bits8 : Depth::Bits16;
    c.shape = 1 + index / 2 % 3;
    c.reverse = index / 6 % 2 == 1;
    c.settings.quality = index / 12 % 2;
    if (rng.Chance(10)) {
        // Tiny and odd frames: rows and columns of one pixel, a lone pixel.
        c.width = rng.Int(1, 17);
        c.height = rng.Int(1, 9);
    } else if (sanitized) {
        // Still many bands of rows for the pool (about 1k pixels a band).
        c.width = rng.Int(150, 260) | 1;
        c.height = rng.Int(130, 200) | 1;
    } else {
        c.width = rng.Int(97, 421) | 1;
        c.height = rng.Int(90, 263);
    }
    // The two ends and values just above 0 are picked on purpose, as an even spread over 0 to 100
    // would hardly ever hit them.
    c.completion = rng.Chance(6) ? 0.0 : rng.Chance(6) ? 100.0 : rng.Chance(10) ? rng.Real(0.0, 0.01)
                                                                             : rng.Real(0.0, 100.0);
    const double w = c.width, h = c.height;
    if (rng.Chance(15)) {  // the centre exactly on a pixel
        c.centerX = rng.Int(0, c.width - 1);
        c.centerY = rng.Int(0, c.height - 1);
    } else {
        // The centre may lie outside the frame by up to 30 percent of its size: at width 200, from
        // -60 to 260.
        c.centerX = rng.Real(-0.3 * w, 1.3 * w);
        c.centerY = rng.Real(-0.3 * h, 1.3 * h);
    }
    static constexpr double kAngles[] = {0.0, 90.0, 45.0, -30.0, 180.0};
    c.direction = rng.Chance(30) ? kAngles[rng.Int(0, 4)] : rng.Real(-720.0, 720.0);
    c.intensity = rng.Chance(10) ? 0.0 : rng.Real(0.0, 400.0);
    c.colorFromSource = rng.Chance(50);
    // Braces evaluate their items from left to right, which fixes the order of the four draws.
    // Function arguments would leave that order to the compiler.
    c.color = Pixel8{rng.Byte(), rng.Byte(), rng.Byte(), rng.Byte()};
    // 1/1 is listed twice to make it more likely: two draws in six keep full resolution.
    static constexpr Rational kDownsample[] = {{1, 1}, {1, 1}, {1, 2}, {1, 3}, {1, 4}, {2, 3}};
    static constexpr Rational kAspect[] = {{1, 1}, {1, 1}, {2, 1}, {1, 2}, {10, 11}, {4, 3}, {3, 2}};
    c.settings.downsampleX = kDownsample[rng.Int(0, 5)];
    c.settings.downsampleY = rng.Chance(70) ? c.settings.downsampleX : kDownsample[rng.Int(0, 5)];
    c.settings.pixelAspect = kAspect[rng.Int(0, 6)];
    if (rng.Chance(25)) {
        // The right edge is drawn from the left one upwards and the bottom from the top, so an
        // extent is never reversed, but it can be empty.
        const int32_t left = rng.Int(0, c.width), right = rng.Int(left, c.width);
        const int32_t top = rng.Int(0, c.height), bottom = rng.Int(top, c.height);
        c.settings.extent = Rect{left, top, right, bottom};
    }
    return c;
}

// Smooth gradients under noise with varying alpha, so that sampling between
// pixels and over areas gives values that differ from pixel to pixel.
Frame MakeInput(const Case& c) {
    Frame f(c.width, c.height, c.depth, 3);
    Rng rng{c.seed};
    for (int32_t y = 0; y < c.height; ++y) {
        for (int32_t x = 0; x < c.width; ++x) {
            // One draw serves the whole pixel: the low 6 bits go to alpha, bits 8 to 15 to blue
            // and the top 8 to the 16-bit rounding.
            const uint32_t noise = static_cast<uint32_t>(rng.Next());
            const uint32_t a = (static_cast<uint32_t>(x * 7 + y * 3) + (noise & 63)) % 256;
            const uint32_t r = static_cast<uint32_t>(x * 255 / c.width);
            const uint32_t g = static_cast<uint32_t>(y * 255 / c.height);
            const uint32_t b = (noise >> 8) % 256;
            if (c.depth == Depth::Bits8) {
                f.Row8(y)[x] = Pixel8{static_cast<uint8_t>(a), static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                      static_cast<uint8_t>(b)};
            } else {
                // Maps 255 to 32768, and the noise moves the rounding by at most one step. For 128
                // the product leaves a remainder of 64, so noise from 191 up gives 16449 instead
                // of 16448.
                const auto deep = [&](uint32_t v) { return static_cast<uint16_t>((v * 32768u + (noise >> 24)) / 255u); };
                f.Row16(y)[x] = Pixel16{deep(a), deep(r), deep(g), deep(b)};
            }
        }
    }
    return f;
}

// Every byte of every row, padding included.
std::vector<uint8_t> Bytes(const Frame& f) {
    std::vector<uint8_t> out;
    const size_t pixel = f.depth() == Depth::Bits16 ? sizeof(Pixel16) : sizeof(Pixel8);
    // The stride counts pixels, not bytes. Comparing the padding as well reveals a stray write
    // beyond the picture that differs between runs.
    const size_t rowBytes = f.rowStride() * pixel;
    for (int32_t y = 0; y < f.height(); ++y) {
        const auto* row = f.depth() == Depth::Bits16 ? reinterpret_cast<const uint8_t*>(f.Row16(y))
                                                     : reinterpret_cast<const uint8_t*>(f.Row8(y));
        out.insert(out.end(), row, row + rowBytes);
    }
    return out;
}

// The threads that ran a sampling call: the proof that the pool shared the
// frames. Each thread registers once.
std::mutex g_threadsMutex;
std::set<std::thread::id> g_samplingThreads;

void NoteThread() {
    // With a flag per thread, the lock is taken once by each thread and not for every sample.
    thread_local bool noted = false;
    if (noted) return;
    noted = true;
    const std::lock_guard lock(g_threadsMutex);
    g_samplingThreads.insert(std::this_thread::get_id());
}

template <class P, bool Area>
HostErr NotingSample(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params, P* result) {
    NoteThread();
    // Forwards to the default services and not to those of the host in use, whose entries point
    // back to this function and would call it without end.
    const UtilityServices& honest = Host::DefaultUtilities();
    // The branch has to be settled at compile time, because the services for the other depth do
    // not accept this pixel type.
    if constexpr (std::is_same_v<P, Pixel16>) {
        return (Area ? honest.SampleArea16 : honest.SampleSubpixel16)(effect, x, y, params, result);
    } else {
        return (Area ? honest.SampleArea8 : honest.SampleSubpixel8)(effect, x, y, params, result);
    }
}

struct Renderer {
    // Declared before the effect, which is built on it: members are constructed in this order and
    // destroyed in reverse.
    Host host;
    Effect effect;
    Renderer(unsigned threads, const Module& module) : host(threads), effect(host, module) {}

    // One effect serves all cases, so each of the eight parameters is set every time; one left out
    // would keep the value of the case before.
    std::pair<HostErr, std::vector<uint8_t>> Render(const Case& c, const Frame& input) {
        effect.SetSlider(kCompletion, c.completion);
        effect.SetPoint(kCenter, c.centerX, c.centerY);
        effect.SetSlider(kIntensity, c.intensity);
        effect.SetPopup(kShape, c.shape);
        effect.SetAngle(kDirection, c.direction);
        effect.SetCheckbox(kColorFromSource, c.colorFromSource);
        effect.SetColor(kColor, c.color);
        effect.SetCheckbox(kReverse, c.reverse);
        // A new frame for each render, with the layout of MakeInput's, so that its bytes can be
        // compared with those of the input.
        Frame output(c.width, c.height, c.depth, 3);
        const HostErr code = effect.Render(input, output, c.settings);
        return {code, Bytes(output)};
    }
};

TEST(Determinism, GeneratedCasesGiveTheSameBitsOnOneAndOnEightThreads) {
#ifdef ZT_SANITIZED
    constexpr bool sanitized = true;
#else
    constexpr bool sanitized = false;
#endif
    const Module module = Module::Load(ZT_MODULE);
    Renderer one(1, module);
    Renderer many(8, module);
    UtilityServices& services = many.host.utilities();
    // Just the pool's host gets the noting services. If the single-thread host had them too, its
    // thread could be counted as a second one without any sharing.
    services.SampleSubpixel8 = &NotingSample<Pixel8, false>;
    services.SampleSubpixel16 = &NotingSample<Pixel16, false>;
    services.SampleArea8 = &NotingSample<Pixel8, true>;
    services.SampleArea16 = &NotingSample<Pixel16, true>;

    const int cases = CaseCount();
    int drawn = 0;  // cases whose frame is neither blank nor the input
    for (int i = 0; i < cases; ++i) {
        const Case c = MakeCase(i, sanitized);
        const Frame input = MakeInput(c);
        const auto [codeOne, bytesOne] = one.Render(c, input);
        const auto [codeMany, bytesMany] = many.Render(c, input);
        ASSERT_EQ(codeOne, 0) << "case " << i << ": " << c.Describe();
        ASSERT_EQ(codeMany, codeOne) << "case " << i << ": " << c.Describe();
        // Compares inside ASSERT_TRUE so that a failure prints the case and not two whole frames.
        ASSERT_TRUE(bytesMany == bytesOne) << "case " << i << " differs between 1 and 8 threads: " << c.Describe();
        if (i % 4 == 0) {  // and from run to run on the pool
            const auto [codeAgain, bytesAgain] = many.Render(c, input);
            ASSERT_EQ(codeAgain, codeOne) << "case " << i << ": " << c.Describe();
            ASSERT_TRUE(bytesAgain == bytesOne) << "case " << i << " differs between two runs: " << c.Describe();
        }
        const std::vector<uint8_t> in = Bytes(input);
        const bool blank = std::all_of(bytesOne.begin(), bytesOne.end(), [](uint8_t b) { return b == 0; });
        // Guards against a hollow success: frames left empty or merely copied would agree at any
        // thread count.
        if (!blank && bytesOne != in) ++drawn;
    }
    // The cases exercised the kernels, and the pool really shared frames.
    EXPECT_GT(drawn, cases / 2);
    EXPECT_GT(g_samplingThreads.size(), 1u);
}

}  // namespace
