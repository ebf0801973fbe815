// The host library against the real module and real files: where the module
// is found from a program and from a plug-in in each installed layout, the
// registration as read, the composite's exact halves, the row bands.
#include <hostkit/bands.h>
#include <hostkit/composite.h>
#include <hostkit/module_path.h>
#include <hostkit/params.h>
#include <hostkit/pool.h>

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Unsets $ZT_RAYCURTAIN_MODULE for the test, restoring it after.
struct NoModuleVariable {
    std::string saved;
    // Kept apart from the text because a variable that was set to an empty string must come back
    // as empty, not as unset.
    bool had = false;
    NoModuleVariable() {
        if (const char* v = std::getenv(hostkit::kModuleVariable)) {
            saved = v;
            had = true;
        }
        // The value has been copied by now, since the pointer from getenv need not stay valid once
        // the environment changes. The destructor puts back only a variable that existed before,
        // so a test that sets its own must also unset it.
        unsetenv(hostkit::kModuleVariable);
    }
    ~NoModuleVariable() {
        if (had) setenv(hostkit::kModuleVariable, saved.c_str(), 1);
    }
};

// Owns a fresh directory and deletes it with its contents. mkdtemp writes the unique letters over
// the X's in place, so the pattern is a writable string and path is taken from it afterwards.
// Removal uses the error_code form because an exception leaving a destructor would end the test
// program.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "zt-hostkit-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Takes the sources from strongest to weakest: the argument, the variable, then the search, with
// each stronger one out of the way before a weaker one is expected to answer.
TEST(ModulePath, GivenThenVariableThenInstalledThenBuildTree) {
    NoModuleVariable clean;
    // Given and variable paths are taken as they are, existing or not.
    EXPECT_EQ(hostkit::FindModule("/given/ZTRaycurtain.so").path, "/given/ZTRaycurtain.so");
    setenv(hostkit::kModuleVariable, "/from/variable.so", 1);
    EXPECT_EQ(hostkit::FindModule().path, "/from/variable.so");
    EXPECT_EQ(hostkit::FindModule().source, hostkit::kModuleVariable);
    // Asked again while the variable is still set, which is what shows that the argument wins over
    // it.
    EXPECT_EQ(hostkit::FindModule("/given/ZTRaycurtain.so").path, "/given/ZTRaycurtain.so");
    unsetenv(hostkit::kModuleVariable);
    // This test program lies in the build tree, with nothing installed beside it.
    const hostkit::ModuleLocation built = hostkit::FindModule();
    EXPECT_EQ(built.source, "build tree");
    // Compared as files on disk, because the two paths may spell the same file differently.
    EXPECT_TRUE(fs::equivalent(built.path, ZT_MODULE_PATH)) << built.path;
    EXPECT_EQ(built.tried.size(), 4u);
    const fs::path self = fs::read_symlink("/proc/self/exe");
    EXPECT_EQ(hostkit::BinaryOf(), self);
    // lexically_normal folds the ".." as text without looking at the disk: a program in /b/tests
    // gives /b/lib/zt-raycurtain/ZTRaycurtain.so as the first place tried.
    EXPECT_EQ(built.tried.front(), (self.parent_path() / "../lib/zt-raycurtain/ZTRaycurtain.so").lexically_normal());
}

// A plug-in finds the module from where the plug-in itself lies, whatever
// the program that loaded it.
TEST(ModulePath, APluginFindsTheModuleOfItsOwnInstalledLayout) {
    // A set variable would win over the search, and the layouts below would then not be tested at
    // all.
    NoModuleVariable clean;
    struct Layout {
        const char* what;
        const char* plugin;  // where the plug-in lies, under the prefix
        const char* module;  // where the module lies, empty for none
    };
    // Seen from the plug-in's own directory, the module lies at ../zt-raycurtain in the first
    // three rows and right beside the plug-in in the fourth. The last row installs none, so the
    // search has to end at the build tree's module.
    const Layout layouts[] = {
        {"frei0r system layout", "lib/frei0r-1/p.so", "lib/zt-raycurtain/ZTRaycurtain.so"},
        {"frei0r per-user layout", ".frei0r-1/lib/p.so", ".frei0r-1/zt-raycurtain/ZTRaycurtain.so"},
        {"OBS system layout", "lib/x86_64-linux-gnu/obs-plugins/p.so",
         "lib/x86_64-linux-gnu/zt-raycurtain/ZTRaycurtain.so"},
        {"OBS per-user layout", "plugins/zt/bin/64bit/p.so", "plugins/zt/bin/64bit/ZTRaycurtain.so"},
        {"nothing installed", "elsewhere/p.so", ""},
    };
    for (const Layout& l : layouts) {
        // A new prefix for each row keeps the module of one layout from being found by the next.
        TempDir prefix;
        const fs::path plugin = prefix.path / l.plugin;
        fs::create_directories(plugin.parent_path());
        fs::copy_file(ZT_LOCATOR_PLUGIN, plugin);
        fs::path module;
        if (*l.module != '\0') {
            module = prefix.path / l.module;
            fs::create_directories(module.parent_path());
            fs::copy_file(ZT_MODULE_PATH, module);
        }
        // RTLD_NOW resolves the symbols here, so a missing one shows up as a null handle with a
        // reason from dlerror rather than at the first call.
        void* handle = dlopen(plugin.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        using Text = const char* (*)();
        const auto find = reinterpret_cast<Text>(dlsym(handle, "hostkit_test_find_module"));
        const auto binary = reinterpret_cast<Text>(dlsym(handle, "hostkit_test_binary"));
        ASSERT_NE(find, nullptr);
        EXPECT_EQ(fs::path(binary()), plugin) << l.what;
        // Copied into a string while the plug-in is loaded: the pointer leads to a static string
        // inside the plug-in, which may be gone after dlclose.
        const std::string found = find();
        if (module.empty()) {
            EXPECT_TRUE(fs::equivalent(found, ZT_MODULE_PATH)) << l.what << ": " << found;
        } else {
            EXPECT_EQ(found, module.lexically_normal().string()) << l.what;
        }
        dlclose(handle);
    }
}

// Fills in the location by hand, so only the wording is tested: the places joined by a comma and a
// space, in the order they were tried.
TEST(ModulePath, NotFoundNamesEveryPlaceLooked) {
    hostkit::ModuleLocation none;
    none.tried = {"/a/ZTRaycurtain.so", "/b/ZTRaycurtain.so"};
    EXPECT_EQ(hostkit::NotFoundText(none), "ZTRaycurtain.so not found; looked at /a/ZTRaycurtain.so, /b/ZTRaycurtain.so");
}

// Loads the module and starts the host once for the whole suite. Each test builds its own Effect
// on them, so values set in one test do not show in another.
class Registration : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        module = new standin::Module(standin::Module::Load(ZT_MODULE_PATH));
        host = new standin::Host(2);
    }
    // The host goes first, in the reverse order of creation, so the module is still loaded while
    // the host shuts down.
    static void TearDownTestSuite() {
        delete host;
        delete module;
    }
    static standin::Module* module;
    static standin::Host* host;
};
standin::Module* Registration::module = nullptr;
standin::Host* Registration::host = nullptr;

TEST_F(Registration, ReadsNamesKindsRangesDefaultsAndChoices) {
    standin::Effect effect(*host, *module);
    const std::vector<hostkit::EffectParam> params = hostkit::ReadParams(effect);
    ASSERT_EQ(params.size(), 8u);
    using K = hostkit::ParamKind;
    const hostkit::EffectParam& completion = hostkit::RequireParam(params, "Completion", K::Slider);
    EXPECT_EQ(completion.validMin, 0.0);
    EXPECT_EQ(completion.validMax, 100.0);
    EXPECT_EQ(completion.dflt, std::vector<double>{0.0});
    const hostkit::EffectParam& intensity = hostkit::RequireParam(params, "Intensity", K::Slider);
    EXPECT_EQ(intensity.validMax, 400.0);
    // The valid range reaches past the slider's own end, 400 against 200, so the two limits have
    // to be read as separate fields.
    EXPECT_EQ(intensity.sliderMax, 200.0);
    EXPECT_EQ(intensity.dflt, std::vector<double>{100.0});
    EXPECT_EQ(hostkit::RequireParam(params, "Center", K::Point).dflt, (std::vector<double>{50.0, 50.0}));
    EXPECT_EQ(hostkit::RequireParam(params, "Color", K::Color).dflt, (std::vector<double>{255, 255, 255, 255}));
    // These calls have no expectation around them because RequireParam throws when the name is
    // absent or the kind differs, and the exception fails the test.
    hostkit::RequireParam(params, "Direction", K::Angle);
    hostkit::RequireParam(params, "Color from Source", K::Checkbox);
    hostkit::RequireParam(params, "Reverse Transition", K::Checkbox);
    const hostkit::EffectParam& shape = hostkit::RequireParam(params, "Shape", K::Popup);
    EXPECT_EQ(shape.choices, (std::vector<std::string>{"Doors", "Round", "Square"}));
    // Popup values count from 1, so 2 stands for "Round", the second choice; as an index from 0 it
    // would be "Square".
    EXPECT_EQ(shape.dflt, std::vector<double>{2.0});
    // The first name exists but is a popup, the second does not exist; both are refused with the
    // same exception type.
    EXPECT_THROW(hostkit::RequireParam(params, "Shape", K::Slider), standin::HostError);
    EXPECT_THROW(hostkit::RequireParam(params, "Size", K::Slider), standin::HostError);

    struct Choice {
        const char* text;
        std::optional<int32_t> number;
    };
    // Case and surrounding spaces are ignored, so " SQUARE " gives 3, and a number is taken if it
    // lies in 1 to 3. "roundx" shows that the whole text must match, not just its beginning.
    const Choice choices[] = {{"doors", 1}, {" SQUARE ", 3}, {"2", 2}, {"0", std::nullopt},
                              {"4", std::nullopt}, {"", std::nullopt}, {"roundx", std::nullopt}};
    for (const Choice& c : choices) EXPECT_EQ(hostkit::ChoiceNumber(shape, c.text), c.number) << c.text;
    EXPECT_EQ(hostkit::ChoiceName(shape, 3), "Square");
    EXPECT_EQ(hostkit::ChoiceName(shape, 4), "");
    // Points are held in percent of the layer: 50 percent of 1920 pixels is 960.
    EXPECT_EQ(hostkit::PointPixels(50.0, 1920.0), 960.0);
}

TEST_F(Registration, SetValueReachesTheEffectAndRefusesWhatTheHostRefuses) {
    standin::Effect effect(*host, *module);
    const std::vector<hostkit::EffectParam> params = hostkit::ReadParams(effect);
    const hostkit::EffectParam& completion = *hostkit::FindParam(params, "Completion");
    const hostkit::EffectParam& color = *hostkit::FindParam(params, "Color");
    const hostkit::EffectParam& shape = *hostkit::FindParam(params, "Shape");
    hostkit::SetValue(effect, completion, {37.5});
    // The slider holds 16.16 fixed point: 37.5 times 65536 is 2457600, that is 37 whole units plus
    // 32768 for the half.
    EXPECT_EQ(effect.param(completion.index).u.slider.value, 37 * 65536 + 32768);
    // The values run alpha, red, green, blue. The fractions go to the nearest integer: 20.4
    // becomes 20, and 29.6 becomes 30 where truncation would give 29.
    hostkit::SetValue(effect, color, {255, 10, 20.4, 29.6});
    const Pixel8 c = effect.param(color.index).u.color.value;
    // Adding 0 turns the 8-bit channel into an int, so a failure prints a number and not a
    // character.
    EXPECT_EQ(c.red + 0, 10);
    EXPECT_EQ(c.green + 0, 20);
    EXPECT_EQ(c.blue + 0, 30);
    hostkit::SetValue(effect, shape, {3});
    EXPECT_EQ(effect.param(shape.index).u.popup.value, 3);
    // One refusal for each rule: a choice past the three that exist, a number above the valid
    // maximum of 100, and two values where a colour takes four.
    EXPECT_THROW(hostkit::SetValue(effect, shape, {4}), standin::HostError);
    EXPECT_THROW(hostkit::SetValue(effect, completion, {101}), standin::HostError);
    EXPECT_THROW(hostkit::SetValue(effect, color, {1, 2}), standin::HostError);
}

// The halves where the 8-bit integer quotient lies exactly half way and the
// definition's doubles round down: the integer form must take the doubles.
TEST(Composite, ExactHalvesFollowTheDefinition) {
    // Counted so that the test cannot pass by skipping all combinations; the check after the loops
    // demands more than 100 real hits.
    size_t halves = 0;
    for (int a = 1; a < 16; ++a)
        for (int b = 1; b < 16; ++b)
            for (int ct = 0; ct < 256; ++ct)
                for (int cb = 0; cb < 256; ++cb) {
                    const Pixel8 top{static_cast<uint8_t>(a), static_cast<uint8_t>(ct), 0, 0};
                    const Pixel8 bottom{static_cast<uint8_t>(b), static_cast<uint8_t>(cb), 0, 0};
                    // n / d is the resulting straight colour, and d is the resulting alpha times
                    // 255. Both alphas start at 1, so d is above zero and the remainder below is
                    // defined.
                    const uint32_t d = 255u * static_cast<uint32_t>(a) + static_cast<uint32_t>(b) * (255u - static_cast<uint32_t>(a));
                    const uint32_t n = 255u * static_cast<uint32_t>(ct * a) + static_cast<uint32_t>(cb * b) * (255u - static_cast<uint32_t>(a));
                    // The remainder is zero just when n / d is an integer plus one half. With a =
                    // 2, b = 2, ct = 254 and cb = 0, d is 1016 and n is 129540, a quotient of
                    // 127.5; 2n + d = 260096 is then exactly 128 times 2d.
                    if ((2 * n + d) % (2 * d) != 0) continue;
                    ++halves;
                    const Pixel8 want = hostkit::OverByDefinition(top, bottom);
                    const Pixel8 got = hostkit::Over(top, bottom);
                    ASSERT_EQ(got.red, want.red) << a << " " << b << " " << ct << " " << cb;
                    ASSERT_EQ(got.alpha, want.alpha);
                }
    EXPECT_GT(halves, 100u);
    // The ends.
    const Pixel8 top{0, 50, 60, 70}, clear{0, 80, 90, 100}, opaque{255, 1, 2, 3};
    // With both alphas zero the quotient would be 0 / 0, so the colour is settled by rule: the
    // top's is kept.
    EXPECT_EQ(hostkit::Over(top, clear).red, 50);
    EXPECT_EQ(hostkit::Over(opaque, clear).red, 1);
    EXPECT_EQ(hostkit::Over(top, opaque).red, 1);
    // Rows, in place.
    std::vector<Pixel16> row = {{16384, 32768, 0, 0}, {0, 1, 2, 3}};
    const std::vector<Pixel16> under = {{32768, 0, 0, 32768}, {32768, 9, 9, 9}};
    // The row is both the top input and the output, so each pixel has to be read in full before it
    // is written.
    hostkit::OverRow(row.data(), under.data(), row.data(), row.size());
    // Full scale is 32768 here. A half-covering red over opaque blue gives 16384 of each with full
    // alpha; the second pixel has alpha 0 on top, so the 9 below shows through.
    EXPECT_EQ(row[0].alpha, 32768);
    EXPECT_EQ(row[0].red, 16384);
    EXPECT_EQ(row[0].blue, 16384);
    EXPECT_EQ(row[1].red, 9);
    std::vector<Pixel8> over = {{128, 255, 255, 255}};
    hostkit::OverColorRow(over.data(), Pixel8{255, 0, 0, 0}, over.data(), 1);
    // White at alpha 128 over opaque black: 255 * 128 / 255 = 128.
    EXPECT_EQ(over[0].red, 128);
}

TEST(Bands, EveryRowOnceInBandsOfTheHostsCut) {
    for (unsigned threads : {1u, 3u, 8u}) {
        std::unique_ptr<standin::ThreadPool> pool = hostkit::MakePool(threads);
        for (const auto& [width, rows] : std::vector<std::pair<int32_t, int32_t>>{
                 {1920, 1080}, {64, 36}, {1, 5000}, {5000, 1}, {1023, 7}, {0, 10}, {10, 0}}) {
            // Atomic because bands may run on several pool threads at once; a row handed out twice
            // shows as 2 and a missed one as 0.
            std::vector<std::atomic<int>> seen(static_cast<size_t>(std::max(rows, 0)));
            std::atomic<int> bands{0};
            std::atomic<bool> small{false};
            hostkit::ForRowBands(*pool, width, rows, [&](int32_t first, int32_t end) {
                ++bands;
                // Only the band that ends at the last row may hold fewer pixels than
                // kPixelsPerBand. The product is taken in 64 bits so that it cannot overflow.
                if (end < rows && int64_t{end - first} * width < standin::kPixelsPerBand) small = true;
                for (int32_t y = first; y < end; ++y) ++seen[static_cast<size_t>(y)];
            });
            // At width 0 no band is expected to run, so the ten rows of that case rightly stay at
            // 0 and are not checked.
            for (size_t y = 0; y < seen.size() && width > 0; ++y) ASSERT_EQ(seen[y].load(), 1) << width << "x" << rows;
            EXPECT_FALSE(small) << width << "x" << rows;
            const size_t expected = width > 0 ? standin::CutIntoBands(width, 0, rows).count() : 0;
            EXPECT_EQ(static_cast<size_t>(bands.load()), expected) << width << "x" << rows;
        }
        // A band's exception reaches the caller once no band runs any more.
        std::atomic<int> running{0}, after{0};
        EXPECT_THROW(hostkit::ForRowBands(*pool, 1024, 64,
                                          [&](int32_t first, int32_t) {
                                              ++running;
                                              // The test needs the cut of 1024 x 64 to start a
                                              // band at row 10. If the band size changes so that
                                              // none starts there, nothing is thrown and the
                                              // expectation fails.
                                              if (first == 10) {
                                                  // The throwing band counts itself out first, so
                                                  // whatever remains in running is a band still at
                                                  // work when the call returns.
                                                  --running;
                                                  throw std::runtime_error("band");
                                              }
                                              --running;
                                          }),
                     std::runtime_error);
        after = running.load();
        EXPECT_EQ(after.load(), 0);
    }
}

}  // namespace
