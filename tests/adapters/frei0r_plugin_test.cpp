// The two plug-in files driven as a frei0r host drives them (dlopen, the C
// entry points only), compared with direct renders by the stand-in host.
#include "frei0r_reference.h"

extern "C" {
#include <frei0r.h>
}

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zt::frei0r::test {
namespace {

constexpr int32_t kW = 67;  // odd sizes: no row or band lines up by chance
constexpr int32_t kH = 41;

// The entry points of one plug-in file.
struct Plugin {
    // Opens the file and resolves the entry points the tests use. A file that does not load or
    // lacks one of them throws, so a test cannot go on to call a null pointer.
    explicit Plugin(const std::string& file) {
        // Filter and mixer export the same names and are open together in some tests; RTLD_LOCAL
        // keeps one from binding to the other's symbols. RTLD_NOW makes an unresolved symbol fail
        // here and not in the middle of a render.
        handle = dlopen((std::string(ZT_FREI0R_PLUGIN_DIR) + "/" + file).c_str(),
                        RTLD_NOW | RTLD_LOCAL);
        if (!handle) throw std::runtime_error(dlerror());
        init = Sym<int (*)()>("f0r_init");
        info = Sym<void (*)(f0r_plugin_info_t*)>("f0r_get_plugin_info");
        paramInfo = Sym<void (*)(f0r_param_info_t*, int)>("f0r_get_param_info");
        construct = Sym<f0r_instance_t (*)(unsigned, unsigned)>("f0r_construct");
        destruct = Sym<void (*)(f0r_instance_t)>("f0r_destruct");
        set = Sym<void (*)(f0r_instance_t, f0r_param_t, int)>("f0r_set_param_value");
        get = Sym<void (*)(f0r_instance_t, f0r_param_t, int)>("f0r_get_param_value");
        update = Sym<void (*)(f0r_instance_t, double, const uint32_t*, uint32_t*)>("f0r_update");
        update2 = Sym<void (*)(f0r_instance_t, double, const uint32_t*, const uint32_t*,
                               const uint32_t*, uint32_t*)>("f0r_update2");
        // Called before any other entry point, as frei0r requires; 1 is success.
        EXPECT_EQ(init(), 1);
    }
    // The function pointers dangle after this, so instances have to be destructed while the Plugin
    // is still in scope.
    ~Plugin() { dlclose(handle); }
    // F is the pointer type of the entry point. Nothing checks it against the file, as C symbols
    // carry no types, so it has to match the frei0r header.
    template <typename F>
    F Sym(const char* name) {
        void* p = dlsym(handle, name);
        if (!p) throw std::runtime_error(std::string("missing ") + name);
        return reinterpret_cast<F>(p);
    }
    // Finds a parameter by its exact name among those the plug-in reports, so the tests do not
    // depend on the order and a parameter the mixer lacks is not found there. An unknown name
    // throws, which fails the test instead of setting something else.
    int Index(const std::string& name) {
        f0r_plugin_info_t pi{};
        info(&pi);
        for (int i = 0; i < pi.num_params; ++i) {
            f0r_param_info_t p{};
            paramInfo(&p, i);
            if (name == p.name) return i;
        }
        throw std::runtime_error("no frei0r parameter " + name);
    }
    void* handle = nullptr;
    int (*init)();
    void (*info)(f0r_plugin_info_t*);
    void (*paramInfo)(f0r_param_info_t*, int);
    f0r_instance_t (*construct)(unsigned, unsigned);
    void (*destruct)(f0r_instance_t);
    void (*set)(f0r_instance_t, f0r_param_t, int);
    void (*get)(f0r_instance_t, f0r_param_t, int);
    void (*update)(f0r_instance_t, double, const uint32_t*, uint32_t*);
    void (*update2)(f0r_instance_t, double, const uint32_t*, const uint32_t*, const uint32_t*,
                    uint32_t*);
};

// Deterministic test pictures with varying alpha.
Rgba Picture(uint32_t seed, bool opaque) {
    // Four bytes per pixel: 67 x 41 x 4 = 10988. The cast comes first so that the product is made
    // in size_t.
    Rgba p(static_cast<size_t>(kW) * kH * 4);
    uint32_t s = seed;
    for (size_t i = 0; i < p.size(); ++i) {
        // A linear congruential generator modulo 2^32, where unsigned overflow is the modulus. The
        // low bits of such a generator repeat after short periods, so the top byte is taken.
        s = s * 1664525u + 1013904223u;
        p[i] = static_cast<uint8_t>(s >> 24);
        // Byte 3 of a pixel is its alpha. The generator advances either way, so one seed gives the
        // same colours with and without opaque.
        if (i % 4 == 3 && opaque) p[i] = 255;
    }
    return p;
}

// Packed frames as the host hands them, 16-byte aligned as frei0r asks.
struct Buffer {
    // The size must be a multiple of 4, since the word count is the byte count divided by 4.
    // Copying with memcpy keeps the byte order red, green, blue, alpha in memory on any machine.
    explicit Buffer(const Rgba& bytes) : words(bytes.size() / 4) {
        std::memcpy(words.data(), bytes.data(), bytes.size());
    }
    // A copy of the frame as it is now, so a result kept by a test does not change with a later
    // update.
    Rgba bytes() const {
        Rgba r(words.size() * 4);
        std::memcpy(r.data(), words.data(), r.size());
        return r;
    }
    std::vector<uint32_t> words;
};

// Shares one reference renderer among all tests of the suite, while each test opens the plug-in
// files it needs itself.
class Frei0rPlugin : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Has to be set before the first construction, because the plug-in loads the module once
        // per process. The 1 replaces a value inherited from the shell.
        setenv("ZT_RAYCURTAIN_MODULE", ZT_MODULE_PATH, 1);
        reference = std::make_unique<Reference>(ZT_MODULE_PATH);
    }
    // Released here and not by static destruction, whose order across files is not defined.
    static void TearDownTestSuite() { reference.reset(); }

    static void SetText(Plugin& p, f0r_instance_t in, const char* name, const char* text) {
        const char* value = text;
        // A frei0r string parameter is passed as the address of a char pointer, not as the pointer
        // itself, hence the extra variable.
        p.set(in, const_cast<char**>(&value), p.Index(name));
    }
    // Numbers and switches both go through here, since frei0r hands either as a double; a switch
    // is 0.0 or 1.0.
    static void SetNumber(Plugin& p, f0r_instance_t in, const char* name, double value) {
        p.set(in, &value, p.Index(name));
    }

    static std::unique_ptr<Reference> reference;
};
std::unique_ptr<Reference> Frei0rPlugin::reference;

TEST_F(Frei0rPlugin, DescribesItselfAsRgbaFilterAndMixer2) {
    // Both files are open at once, so the calls below also show that each handle reaches its own
    // entry points.
    Plugin filter("zt_raycurtain.so");
    Plugin mixer("zt_raycurtain_mixer.so");
    f0r_plugin_info_t fi{}, mi{};
    filter.info(&fi);
    mixer.info(&mi);
    EXPECT_EQ(fi.plugin_type, F0R_PLUGIN_TYPE_FILTER);
    EXPECT_EQ(mi.plugin_type, F0R_PLUGIN_TYPE_MIXER2);
    EXPECT_EQ(fi.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(mi.color_model, F0R_COLOR_MODEL_RGBA8888);
    EXPECT_EQ(fi.num_params, kParamCount);
    EXPECT_EQ(fi.frei0r_version, FREI0R_MAJOR_VERSION);

    // Defaults read back through get_param_value, as GStreamer does at scan.
    f0r_instance_t in = filter.construct(kW, kH);
    ASSERT_NE(in, nullptr);
    // A value outside 0 to 1, so a call that writes nothing cannot pass for the default.
    double d = -1;
    filter.get(in, &d, filter.Index("intensity"));
    EXPECT_EQ(d, 0.25);
    // The plug-in hands out a pointer to its own string, so it is read before the instance is
    // destructed.
    const char* text = nullptr;
    filter.get(in, &text, filter.Index("shape"));
    EXPECT_STREQ(text, "round");
    f0r_param_color_t color{};
    filter.get(in, &color, filter.Index("color"));
    EXPECT_EQ(color.r, 1.0f);
    filter.destruct(in);
}

TEST_F(Frei0rPlugin, FilterFramesEqualDirectRenders) {
    Plugin p("zt_raycurtain.so");
    // Alpha varies too, so the comparison covers transparent and half transparent pixels.
    const Rgba input = Picture(7, false);
    f0r_instance_t in = p.construct(kW, kH);
    ASSERT_NE(in, nullptr);
    SetNumber(p, in, "center x", 0.25);   // 16.75 px
    SetNumber(p, in, "center y", 0.5);    // 20.5 px
    SetNumber(p, in, "intensity", 0.5);   // 200 %
    SetNumber(p, in, "direction", 0.125); // 45 degrees
    f0r_param_color_t orange{1.0f, 128.0f / 255.0f, 0.0f};
    p.set(in, &orange, p.Index("color"));

    struct Case {
        const char* shape;
        double completion;
        bool reverse, fromSource;
        // Completion in the effect's own units, 100 % being 6553600: 0.3 gives 1966080. It is
        // written out so that the check does not lean on the mapping it tests.
        Fixed completionWord;
    };
    // All cases run on one instance, so each sends all four settings again; a value left over from
    // the case before would show as a difference. "Round" checks that the case of the letters does
    // not matter through the entry points either.
    const Case cases[] = {
        {"doors", 0.3, false, false, 1966080}, {"round", 0.6, true, false, 3932160},
        {"square", 0.45, false, true, 2949120}, {"Round", 0.0, false, false, 0},
        {"square", 1.0, true, false, 6553600},
    };
    for (const Case& c : cases) {
        SetText(p, in, "shape", c.shape);
        SetNumber(p, in, "completion", c.completion);
        SetNumber(p, in, "reverse", c.reverse ? 1.0 : 0.0);
        SetNumber(p, in, "color from source", c.fromSource ? 1.0 : 0.0);
        // The output starts as 0xCD, so a pixel that is never written differs from the render.
        Buffer a(input), out(Rgba(input.size(), 0xCD));
        p.update(in, 0.0, a.words.data(), out.words.data());

        EffectValues e = Defaults();
        e.completion = c.completionWord;
        e.centerX = 1097728;  // 16.75 x 65536
        e.centerY = 1343488;  // 20.5 x 65536
        e.intensity = 0x00C80000;
        // The dereference relies on the table holding registered names only; a refused one has no
        // value to read.
        e.shape = *ParseShape(c.shape, reference->map);
        e.direction = 45 * 65536;
        e.colorFromSource = c.fromSource;
        // Alpha first, then the orange set above: 1.0, 128/255 and 0.0 come back as 255, 128 and
        // 0.
        e.color = Pixel8{255, 255, 128, 0};
        e.reverse = c.reverse;
        // Difference returns an empty text for equal pictures, and otherwise the text goes into
        // the failure message.
        EXPECT_EQ(Difference(reference->Render(input, kW, kH, e), out.bytes(), kW), "")
            << c.shape << " at " << c.completion;
    }
    p.destruct(in);
}

TEST_F(Frei0rPlugin, MixerIsTheFilterOverTheSecondClip) {
    Plugin p("zt_raycurtain_mixer.so");
    const Rgba top = Picture(11, false);
    const Rgba bottom = Picture(12, false);
    f0r_instance_t in = p.construct(kW, kH);
    ASSERT_NE(in, nullptr);
    SetText(p, in, "shape", "doors");
    // A quarter turn: 0.25 of 360 is the 90 degrees in the expected values.
    SetNumber(p, in, "direction", 0.25);
    // Completion from the frame time: (3.5 - 1) / 5 = 0.5.
    SetText(p, in, "start", "1");
    SetText(p, in, "duration", "5");
    SetNumber(p, in, "completion", 0.9);  // ignored while a duration is set
    Buffer a(top), b(bottom), out(Rgba(top.size(), 0));
    // The time 3.5 drives the completion here. A mixer with two inputs has no use for the third
    // frame, so it is null.
    p.update2(in, 3.5, a.words.data(), b.words.data(), nullptr, out.words.data());

    EffectValues e = Defaults();
    // 50 x 65536, from the time; 0.9 would have been 5898240.
    e.completion = 3276800;
    // The centre was not set, so it is the default half of each side: 67 / 2 and 41 / 2.
    e.centerX = 2195456;  // 33.5 px
    e.centerY = 1343488;  // 20.5 px
    e.shape = 1;
    e.direction = 90 * 65536;
    EXPECT_EQ(Difference(reference->Transition(top, bottom, kW, kH, e), out.bytes(), kW), "");
    p.destruct(in);
}

// The mixer lays the first clip over the second with the composite every
// host uses, exact at the 8-bit halves where rounding the integer quotient
// half up and the definition in doubles part (a copy of the blend here once
// lacked that fix). At completion 0 with no rays the effect passes the
// first clip as it is, so every pixel pair is one of those halves.
TEST_F(Frei0rPlugin, MixerBlendIsTheDefinitionAtTheExactHalves) {
    // Top and bottom pixel of each pair. One pair fills one pixel of the test frame, so kW x kH of
    // them are needed.
    std::vector<std::pair<Pixel8, Pixel8>> halves;
    // The size is tested only in the two outer loops, so the inner ones may collect more than
    // needed; the surplus is cut off below.
    for (uint32_t a = 1; a < 64 && halves.size() < size_t{kW} * kH; ++a)
        for (uint32_t b = 1; b < 256 && halves.size() < size_t{kW} * kH; ++b)
            for (uint32_t ct = 0; ct < 256; ++ct)
                for (uint32_t cb = 0; cb < 256; ++cb) {
                    // With straight alpha the blended red is N / d, where N = 255 x ct x a + cb x
                    // b x (255 - a). Both are at most 255 x 65025, so twice N plus d still fits in
                    // 32 bits.
                    const uint32_t d = 255 * a + b * (255 - a);
                    const uint32_t twoN = 2 * (255 * ct * a + cb * b * (255 - a)) + d;
                    // twoN / (2d) is N / d + 1/2, a whole number exactly when N / d ends in one
                    // half. For a = b = 2, ct = 254, cb = 0: d = 1016 and N = 129540, so N / d =
                    // 127.5 and twoN = 260096 = 128 x 2032.
                    if (twoN % (2 * d) != 0) continue;
                    // Only red carries the case; green and blue are 0 in both pixels and so blend
                    // to 0.
                    const Pixel8 top{static_cast<uint8_t>(a), static_cast<uint8_t>(ct), 0, 0};
                    const Pixel8 bottom{static_cast<uint8_t>(b), static_cast<uint8_t>(cb), 0, 0};
                    // Only where the half-up integer answer is not the definition's.
                    if (hostkit::OverByDefinition(top, bottom).red == twoN / (2 * d)) continue;
                    halves.push_back({top, bottom});
                }
    // Too few pairs would make the resize below add empty pixels that test nothing.
    ASSERT_GE(halves.size(), size_t{kW} * kH);
    halves.resize(size_t{kW} * kH);
    Rgba top(halves.size() * 4), bottom(halves.size() * 4), expected(halves.size() * 4);
    for (size_t i = 0; i < halves.size(); ++i) {
        ToRgba(halves[i].first, &top[4 * i]);
        ToRgba(halves[i].second, &bottom[4 * i]);
        // The expected picture comes from the definition itself, not from the adapter's own blend.
        ToRgba(hostkit::OverByDefinition(halves[i].first, halves[i].second), &expected[4 * i]);
    }
    EffectValues plain = Defaults();
    // Without intensity there are no rays, as in the plug-in settings below.
    plain.intensity = 0;
    // Checks the premise first: the effect passes the top picture through, so a difference further
    // down can come only from the blend.
    ASSERT_EQ(Difference(top, reference->Render(top, kW, kH, plain), kW), "");

    Plugin p("zt_raycurtain_mixer.so");
    f0r_instance_t in = p.construct(kW, kH);
    ASSERT_NE(in, nullptr);
    SetNumber(p, in, "completion", 0.0);
    SetNumber(p, in, "intensity", 0.0);
    Buffer a(top), b(bottom), out(Rgba(top.size(), 0));
    p.update2(in, 0.0, a.words.data(), b.words.data(), nullptr, out.words.data());
    EXPECT_EQ(Difference(expected, out.bytes(), kW), "");
    p.destruct(in);
}

// At completion 0 the effect copies its input and at 1 it clears: the first
// such frame of an instance is rendered to see that it does, later ones are
// made from the bytes (the instance ffmpeg needs in front of a timed one, a
// finished wipe). Either way the frame is the render's, for the filter,
// over a background and for the mixer.
TEST_F(Frei0rPlugin, TheEndsOfTheTransitionFrameAfterFrame) {
    const Rgba input = Picture(31, false);  // every alpha, transparent colours too
    const Rgba bottom = Picture(32, true);
    EffectValues zero = Defaults();
    const Rgba rendered = reference->Render(input, kW, kH, zero);
    // The later comparisons use input directly, which is right only if the effect really copies at
    // completion 0.
    ASSERT_EQ(Difference(input, rendered, kW), "");

    Plugin filter("zt_raycurtain.so");
    f0r_instance_t in = filter.construct(kW, kH);
    ASSERT_NE(in, nullptr);
    // Frame 0 is the rendered one, 1 and 2 are the later kind. No duration is set, so the frame
    // number passed as time leaves the completion alone.
    for (int frame = 0; frame < 3; ++frame) {
        Buffer a(input), out(Rgba(input.size(), 0xCD));
        filter.update(in, frame, a.words.data(), out.words.data());
        EXPECT_EQ(Difference(input, out.bytes(), kW), "") << "frame " << frame;
    }
    // Over a background: the same frames laid over it.
    SetNumber(filter, in, "background", 1.0);
    Rgba over = input;
    // The expected frame is made in place, pixel by pixel: the input over opaque black, which is
    // the background colour until one is set.
    for (size_t at = 0; at < over.size(); at += 4) ToRgba(Over(FromRgba(&over[at]), Pixel8{255, 0, 0, 0}), &over[at]);
    for (int frame = 0; frame < 2; ++frame) {
        Buffer a(input), out(Rgba(input.size(), 0xCD));
        filter.update(in, frame, a.words.data(), out.words.data());
        EXPECT_EQ(Difference(over, out.bytes(), kW), "") << "background, frame " << frame;
    }
    // A completion above 0 renders again.
    SetNumber(filter, in, "background", 0.0);
    // The instance has just answered several frames without rendering; the new value has to end
    // that at once.
    SetNumber(filter, in, "completion", 0.5);
    zero.completion = 3276800;
    // Half the width in 16.16: 67 x 32768 = 2195456, or 33.5 px. Here the rays start from the
    // centre, so it has to agree with the plug-in's default of 0.5.
    zero.centerX = static_cast<Fixed>(kW * 32768);
    zero.centerY = static_cast<Fixed>(kH * 32768);
    {
        Buffer a(input), out(Rgba(input.size(), 0xCD));
        filter.update(in, 5, a.words.data(), out.words.data());
        EXPECT_EQ(Difference(reference->Render(input, kW, kH, zero), out.bytes(), kW), "");
    }
    filter.destruct(in);

    Plugin mixer("zt_raycurtain_mixer.so");
    in = mixer.construct(kW, kH);
    ASSERT_NE(in, nullptr);
    for (int frame = 0; frame < 2; ++frame) {
        Buffer a(input), b(bottom), out(Rgba(input.size(), 0));
        mixer.update2(in, frame, a.words.data(), b.words.data(), nullptr, out.words.data());
        // Defaults() anew, because zero now holds a completion of 50 %.
        EXPECT_EQ(Difference(reference->Transition(input, bottom, kW, kH, Defaults()), out.bytes(), kW), "")
            << "mixer, frame " << frame;
    }
    // At 1 nothing of A is left over B.
    SetNumber(mixer, in, "completion", 1.0);
    for (int frame = 0; frame < 2; ++frame) {
        Buffer a(input), b(bottom), out(Rgba(input.size(), 0));
        mixer.update2(in, frame, a.words.data(), b.words.data(), nullptr, out.words.data());
        // The top is cleared, so the second clip comes out byte for byte.
        EXPECT_EQ(Difference(bottom, out.bytes(), kW), "") << "mixer at 1, frame " << frame;
    }
    mixer.destruct(in);

    // The filter at 1: transparent, or the background colour.
    in = filter.construct(kW, kH);
    ASSERT_NE(in, nullptr);
    SetNumber(filter, in, "completion", 1.0);
    for (int frame = 0; frame < 2; ++frame) {
        Buffer a(input), out(Rgba(input.size(), 0xCD));
        filter.update(in, frame, a.words.data(), out.words.data());
        // All four bytes are 0, colours included, although the output started as 0xCD.
        EXPECT_EQ(Difference(Rgba(input.size(), 0), out.bytes(), kW), "") << "filter at 1, frame " << frame;
    }
    SetNumber(filter, in, "background", 1.0);
    const float blue[3] = {0.0f, 0.0f, 1.0f};
    // frei0r reads a colour as three floats in the order red, green, blue, which the array
    // matches. The cast only serves the entry point's non-const parameter.
    filter.set(in, const_cast<float*>(blue), filter.Index("background color"));
    Rgba background(input.size());
    // At 1 nothing of the input is left, so the opaque background stands alone in the frame.
    for (size_t at = 0; at < background.size(); at += 4) ToRgba(Pixel8{255, 0, 0, 255}, &background[at]);
    for (int frame = 0; frame < 2; ++frame) {
        Buffer a(input), out(Rgba(input.size(), 0xCD));
        filter.update(in, frame, a.words.data(), out.words.data());
        EXPECT_EQ(Difference(background, out.bytes(), kW), "") << "background at 1, frame " << frame;
    }
    filter.destruct(in);
}

TEST_F(Frei0rPlugin, SameBitsAtEveryThreadCount) {
    const Rgba input = Picture(3, true);
    std::vector<Rgba> results;
    // 41 rows divide evenly by neither 3 nor 8, so the work cannot be shared out in equal parts.
    for (const char* threads : {"1", "3", "8"}) {
        // Set before the file is opened and the instance constructed, so the count is in place
        // whenever the plug-in reads it.
        setenv("ZT_RAYCURTAIN_THREADS", threads, 1);
        Plugin p("zt_raycurtain.so");
        f0r_instance_t in = p.construct(kW, kH);
        ASSERT_NE(in, nullptr);
        SetText(p, in, "shape", "square");
        SetNumber(p, in, "completion", 0.35);
        SetNumber(p, in, "direction", 0.1);
        Buffer a(input), out(Rgba(input.size(), 0));
        p.update(in, 0.0, a.words.data(), out.words.data());
        results.push_back(out.bytes());
        p.destruct(in);
    }
    // The environment belongs to the whole process; left in place, the last count would reach the
    // tests after this one.
    unsetenv("ZT_RAYCURTAIN_THREADS");
    // The run with one thread is the measure for the other two.
    EXPECT_EQ(Difference(results[0], results[1], kW), "");
    EXPECT_EQ(Difference(results[0], results[2], kW), "");
}

TEST_F(Frei0rPlugin, InstancesRenderConcurrently) {
    // One instance per host thread, as MLT does without "threads".
    Plugin p("zt_raycurtain_mixer.so");
    const Rgba top = Picture(21, true);
    const Rgba bottom = Picture(22, true);
    // Sized before the threads start. Each thread writes only its own element and the vector does
    // not grow, so no lock is needed.
    std::vector<Rgba> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        // t is copied because the loop changes it; the rest is taken by reference and outlives the
        // threads, which are joined below.
        threads.emplace_back([&, t] {
            f0r_instance_t in = p.construct(kW, kH);
            // Returns from the thread only and leaves its result empty, so the comparison after
            // the join has no frame to match.
            if (!in) return;
            double c = 0.5;
            p.set(in, &c, p.Index("completion"));
            Buffer a(top), b(bottom), out(Rgba(top.size(), 0));
            // Several frames per instance, so the threads overlap while rendering and not just
            // while constructing. The last frame is the one kept.
            for (int frame = 0; frame < 3; ++frame) {
                p.update2(in, frame, a.words.data(), b.words.data(), nullptr, out.words.data());
            }
            results[t] = out.bytes();
            p.destruct(in);
        });
    }
    // Joined before the results are read.
    for (std::thread& t : threads) t.join();
    EffectValues e = Defaults();
    e.completion = 3276800;
    e.centerX = 2195456;
    e.centerY = 1343488;
    const Rgba expected = reference->Transition(top, bottom, kW, kH, e);
    for (const Rgba& r : results) EXPECT_EQ(Difference(expected, r, kW), "");
}

TEST_F(Frei0rPlugin, BadInputKeepsTheLastGoodValueAndNeverCrashes) {
    Plugin p("zt_raycurtain.so");
    // A side of 0 and one of 40000 are both refused, and a refusal is a null instance, not an
    // exception across the C interface.
    EXPECT_EQ(p.construct(0, 10), nullptr);
    EXPECT_EQ(p.construct(10, 40000), nullptr);
    // Calls on a failed construction's null instance are ignored.
    double d = 0.5;
    // The value pointer is a good one, so it is the null instance alone that the call has to cope
    // with.
    p.set(nullptr, &d, 0);
    p.update(nullptr, 0.0, nullptr, nullptr);

    f0r_instance_t in = p.construct(kW, kH);
    ASSERT_NE(in, nullptr);
    SetText(p, in, "shape", "doors");
    SetText(p, in, "shape", "triangle");  // refused: stays doors
    const char* text = nullptr;
    p.get(in, &text, p.Index("shape"));
    EXPECT_STREQ(text, "doors");
    // The duration is text, so it can be refused like a shape; reading it back gives the default
    // as text, "0".
    SetText(p, in, "duration", "soon");   // refused: stays 0
    p.get(in, &text, p.Index("duration"));
    EXPECT_STREQ(text, "0");
    // A null value, an index past the end and a negative one are ignored; the instance is used
    // again further down.
    p.set(in, nullptr, p.Index("completion"));
    p.set(in, &d, 99);                    // no such parameter
    p.set(in, &d, -1);
    f0r_param_info_t info{};
    p.paramInfo(&info, 99);
    // The struct started zeroed, with a null name, so an empty string here means the plug-in
    // filled it in for the unknown index.
    EXPECT_STREQ(info.name, "");

    // A mixer fed like a filter passes the first input through unchanged.
    Plugin mixer("zt_raycurtain_mixer.so");
    f0r_instance_t m = mixer.construct(kW, kH);
    ASSERT_NE(m, nullptr);
    const Rgba input = Picture(5, false);
    Buffer a(input), out(Rgba(input.size(), 0));
    mixer.update(m, 0.0, a.words.data(), out.words.data());
    EXPECT_EQ(out.bytes(), input);
    mixer.destruct(m);

    // ffmpeg's time of a frame without timestamp: completion is used.
    SetText(p, in, "duration", "280");
    // Completion 0 makes the expected frame simple to state: the input itself.
    SetNumber(p, in, "completion", 0.0);
    Buffer b(input), out2(Rgba(input.size(), 0));
    p.update(in, -3.6893488147419103e+20, b.words.data(), out2.words.data());
    EXPECT_EQ(out2.bytes(), input);  // completion 0: the input as it is
    p.destruct(in);
}

// What a command says on stdout and stderr together.
std::string Output(const std::string& command) {
    // pclose runs when the pointer goes out of scope and waits for the command. If popen fails the
    // pointer is null, nothing is read and the result is empty, so the searches in the tests fail.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>&1").c_str(), "r"), pclose);
    std::string output;
    char buffer[256];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) output += buffer;
    return output;
}

// The environment text stands in front of the command as shell assignments, so it applies to the
// probe alone and this process keeps its own module path. The last two arguments are the frame
// size.
std::string Probe(const std::string& environment, const std::string& wrapper = "") {
    return Output(environment + " " + wrapper + " \"" + std::string(ZT_FREI0R_PROBE) + "\" \"" +
                  ZT_FREI0R_PLUGIN_DIR + "/zt_raycurtain.so\" 64 36");
}

TEST_F(Frei0rPlugin, MissingModuleFailsConstructionWithAMessage) {
    // The module is loaded once per process: ask a fresh one.
    const std::string output = Probe("ZT_RAYCURTAIN_MODULE=/nonexistent/ZTRaycurtain.so");
    EXPECT_NE(output.find("null"), std::string::npos) << output;
    // The message has to name both the path that was tried and the variable that chose it.
    EXPECT_NE(output.find("/nonexistent/ZTRaycurtain.so"), std::string::npos) << output;
    EXPECT_NE(output.find("ZT_RAYCURTAIN_MODULE"), std::string::npos) << output;
}

TEST_F(Frei0rPlugin, FewerThreadsWhenTheSystemRefusesThem) {
    // A real process limit: root ignores RLIMIT_NPROC, so the probe runs as
    // nobody, whose tasks the limit counts, and asks for 64 threads.
    if (geteuid() != 0 || std::system("command -v setpriv prlimit >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "needs root, setpriv and prlimit to run a probe under a process limit";
    }
    // nobody must reach the files, and the build folder may sit below a
    // private one (a checkout in a mkdtemp folder): run copies from a folder
    // of their own.
    const std::string dir = MakeTestFolder("probe");
    ASSERT_FALSE(dir.empty());
    namespace fs = std::filesystem;
    // The others need read and execute on the folder itself to reach the files in it; the mode of
    // the files does not help if the folder is closed.
    fs::permissions(dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                             fs::perms::others_read | fs::perms::others_exec);
    // The probe, the plug-in and the module: what the run under the other user has to open.
    for (const fs::path& from : {fs::path(ZT_FREI0R_PROBE), fs::path(ZT_FREI0R_PLUGIN_DIR) / "zt_raycurtain.so",
                                fs::path(ZT_MODULE_PATH)}) {
        fs::copy_file(from, fs::path(dir) / from.filename());  // keeps the mode
    }
    // A sanitizer build's suppressions file sits below the checkout as well.
    std::string sanitizer;
    if (const char* tsan = std::getenv("TSAN_OPTIONS")) {
        std::string options = tsan;
        const std::string key = "suppressions=";
        if (const size_t at = options.find(key); at != std::string::npos) {
            const size_t begin = at + key.size();
            // A value ends at a colon, a space or the end of the text; find_first_of returns npos
            // for the last, which min turns into the length. In "suppressions=/a/b:x=1" begin is
            // 13 and end 17, so "/a/b" is cut out.
            const size_t end = std::min(options.find_first_of(": ", begin), options.size());
            const std::string copy = dir + "/tsan.supp";
            fs::copy_file(options.substr(begin, end - begin), copy);
            // Only the path is exchanged; the other options reach the probe as they were.
            options.replace(begin, end - begin, copy);
        }
        sanitizer = "TSAN_OPTIONS=" + Quote(options) + " ";
    }
    const std::string output =
        Output(sanitizer + "ZT_RAYCURTAIN_MODULE=" + Quote(dir + "/ZTRaycurtain.so") + " ZT_RAYCURTAIN_THREADS=64 " +
               "setpriv --reuid=65534 --regid=65534 --clear-groups prlimit --nproc=8 -- " +
               Quote(dir + "/" + fs::path(ZT_FREI0R_PROBE).filename().string()) + " " +
               Quote(dir + "/zt_raycurtain.so") + " 64 36");
    // The command has ended by now, since Output waits for it. Removing the folder before the
    // checks cleans up when they fail too.
    RemoveTestFolder(dir);
    // Construction succeeds and the frame is rendered with the threads that did start; the refusal
    // is only reported.
    EXPECT_NE(output.find("instance\nrendered"), std::string::npos) << output;
    EXPECT_NE(output.find("refused some of 64 worker threads"), std::string::npos) << output;
}

TEST_F(Frei0rPlugin, FilterOverBackgroundAndTheMixersShorterList) {
    Plugin filter("zt_raycurtain.so");
    Plugin mixer("zt_raycurtain_mixer.so");
    f0r_plugin_info_t fi{}, mi{};
    filter.info(&fi);
    mixer.info(&mi);
    EXPECT_EQ(fi.num_params, kParamCount);
    EXPECT_EQ(mi.num_params, kMixerParamCount);  // no background without a second clip
    f0r_param_info_t p{};
    // Asked for by its index, so the position in the table is checked along with the name and the
    // type.
    filter.paramInfo(&p, kBackgroundColor);
    EXPECT_STREQ(p.name, "background color");
    EXPECT_EQ(p.type, F0R_PARAM_COLOR);

    const Rgba input = Picture(9, false);
    f0r_instance_t in = filter.construct(kW, kH);
    ASSERT_NE(in, nullptr);
    // 0.5 is 127.5 of 255 and rounds up, so teal is 0, 128, 128 in the expected frame.
    f0r_param_color_t black{}, teal{0.0f, 0.5f, 0.5f};
    filter.get(in, &black, filter.Index("background color"));
    EXPECT_EQ(black.r + black.g + black.b, 0.0f);  // black unless set
    SetNumber(filter, in, "completion", 0.55);
    SetText(filter, in, "shape", "doors");
    SetNumber(filter, in, "background", 1.0);
    filter.set(in, &teal, filter.Index("background color"));
    Buffer a(input), out(Rgba(input.size(), 0));
    filter.update(in, 0.0, a.words.data(), out.words.data());
    filter.destruct(in);

    EffectValues e = Defaults();
    e.completion = 3604480;  // 0.55
    e.centerX = 2195456;
    e.centerY = 1343488;
    e.shape = 1;
    // The reference knows no background; its render is laid over teal below, as the plug-in is
    // expected to do.
    Rgba expected = reference->Render(input, kW, kH, e);
    for (size_t at = 0; at < expected.size(); at += 4) {
        ToRgba(Over(FromRgba(&expected[at]), Pixel8{255, 0, 128, 128}), &expected[at]);
        // Over an opaque background each pixel must be opaque. Stopping at the first that is not
        // names the pixel, before the general comparison.
        ASSERT_EQ(out.bytes()[at + 3], 255) << "pixel " << at / 4 << " not opaque";
    }
    EXPECT_EQ(Difference(expected, out.bytes(), kW), "");
}

}  // namespace
}  // namespace zt::frei0r::test
