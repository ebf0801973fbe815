// The image codec module on the real executable: commands without image
// files never load the image library, commands with them do (and its errors
// arrive as the tool's own), and an installed tool whose module is missing,
// damaged or of another build says so and stops.
#include "tool_shell.h"

#include "common/error.h"
#include "media/image_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace fs = std::filesystem;
using namespace raycurtain;

namespace {

using tooltest::Result;
using tooltest::Slurp;

const std::string kTool = RAYCURTAIN_EXE;

class Workspace : public tooltest::Folder {
public:
    Workspace() : Folder("raycurtain-codec") {
        Image image = Image::Make(24, 12, 8);
        for (size_t i = 0; i < image.PixelCount(); ++i) {
            image.p8[i] = Pixel8{255, static_cast<uint8_t>(i * 7), static_cast<uint8_t>(i * 3), 40};
        }
        WriteImage(*this / "in.png", image);
    }
    // The tool's run, and every file the dynamic loader loaded for it.
    Result Traced(const std::string& tool, const std::string& args, std::string& loaded) const {
        const std::string trace = *this / "ld";
        const Result r = Shell("env -u ZT_RAYCURTAIN_MODULE LD_DEBUG=files LD_DEBUG_OUTPUT='" + trace + "' '" + tool +
                               "' " + args);
        loaded.clear();
        for (const auto& entry : fs::directory_iterator(path())) {
            if (entry.path().filename().string().starts_with("ld.")) {
                loaded += Slurp(entry.path().string());
                fs::remove(entry.path());
            }
        }
        return r;
    }
};

bool Loads(const std::string& trace, const std::string& library) { return trace.find(library) != std::string::npos; }

// Address-sanitized programs carry the image library from the start (see
// tools/media/CMakeLists.txt); the codec module is loaded lazily in all.
#ifdef ZT_SANITIZED_ADDRESS
constexpr bool kImageLibraryFromStart = true;
#else
constexpr bool kImageLibraryFromStart = false;
#endif

// Only commands that read or write an image file load the library.
TEST(ImageCodec, OnlyImageCommandsLoadTheImageLibrary) {
    Workspace w;
    ASSERT_EQ(w.Shell("ffmpeg -nostdin -v error -f lavfi -i testsrc=s=32x16:r=24:d=0.5 -c:v libx264 a.mp4 && "
                      "ffmpeg -nostdin -v error -f lavfi -i testsrc2=s=32x16:r=24:d=0.5 -c:v libx264 b.mp4")
                  .code,
              0);
    struct Case {
        std::string args;
        bool images;
    };
    const Case cases[] = {
        {"info", false},
        {"--help", false},
        {"transition -a a.mp4 -b b.mp4 -o out.mkv --frames 6 -q", false},
        {"render -i in.png -o out.png --completion 40 -q", true},
    };
    for (const Case& c : cases) {
        std::string loaded;
        const Result r = w.Traced(kTool, c.args, loaded);
        EXPECT_EQ(r.code, 0) << c.args << "\n" << r.err;
        ASSERT_NE(loaded.find("file="), std::string::npos) << "no loader trace for " << c.args;
        EXPECT_EQ(Loads(loaded, "raycurtain-images.so"), c.images) << c.args;
        EXPECT_EQ(Loads(loaded, "libOpenImageIO"), c.images || kImageLibraryFromStart) << c.args;
    }
    const Result r = w.Shell("ffprobe -v error -count_frames -show_entries stream=nb_read_frames -of csv=p=0 out.mkv");
    EXPECT_EQ(r.out, "6\n");
    const Image rendered = ReadImage(w / "out.png");
    EXPECT_EQ(rendered.width, 24);
    EXPECT_EQ(rendered.height, 12);
}

// Errors raised inside the module are the tool's error type on this side of
// the boundary, and the executable reports them as it always did.
TEST(ImageCodec, ErrorsFromTheModuleAreTheToolsOwn) {
    Workspace w;
    // A PNG whose structure is whole but whose compressed pixels are not:
    // the library itself fails on it.
    std::string bytes = Slurp(w / "in.png");
    const size_t idat = bytes.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    for (size_t i = idat + 6; i < idat + 20 && i < bytes.size(); ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    std::ofstream(w / "damaged.png", std::ios::binary) << bytes;

    try {
        ReadImage(w / "damaged.png");
        ADD_FAILURE() << "a damaged PNG was read";
    } catch (const ToolError& e) {
        EXPECT_EQ(e.thing(), w / "damaged.png");
        EXPECT_TRUE(e.reason().starts_with("cannot read the pixels (")) << e.reason();
    }

    struct Case {
        std::string args, message;
        int code;  // an output type the tool does not write is the command line's mistake
    };
    const Case cases[] = {
        {"render -i missing.png -o o.png", "raycurtain: error: missing.png: no such file\n", 1},
        {"render -i damaged.png -o o.png", "raycurtain: error: damaged.png: cannot read the pixels (", 1},
        {"render -i in.png -o o.xyz", "raycurtain: error: o.xyz: no image writer for this file type (.xyz)\n", 2},
    };
    for (const Case& c : cases) {
        const Result r = w.Shell("'" + kTool + "' " + c.args);
        EXPECT_EQ(r.code, c.code) << c.args;
        EXPECT_TRUE(r.err.starts_with(c.message)) << c.args << "\n" << r.err;
        EXPECT_FALSE(fs::exists(w / "o.png") || fs::exists(w / "o.xyz")) << c.args;
    }

    // The module carries no copy of the error type: it binds to the program's.
    const Result nm = w.Shell("nm -D --undefined-only '" ZT_IMAGE_CODEC "'");
    ASSERT_EQ(nm.code, 0) << nm.err;
    EXPECT_NE(nm.out.find("_ZTIN10raycurtain9ToolErrorE"), std::string::npos) << nm.out;
}

// An installed tool uses the module installed beside it and never falls back
// to the build tree's; one it cannot use is an error naming the path tried.
TEST(ImageCodec, InstalledToolNeedsItsOwnModule) {
    Workspace w;
    const std::string prefix = w / "prefix";
    const Result install = w.Shell("cmake --install '" ZT_BUILD_DIR "' --prefix '" + prefix + "'");
    ASSERT_EQ(install.code, 0) << install.err;
    const std::string tool = prefix + "/bin/raycurtain";
    const std::string module = prefix + "/lib/zt-raycurtain/raycurtain-images.so";
    ASSERT_TRUE(fs::exists(module));

    std::string loaded;
    Result r = w.Traced(tool, "render -i in.png -o out.png -q", loaded);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(loaded.find("file=" + module), std::string::npos) << "the installed module was not the one loaded";
    EXPECT_EQ(ReadImage(w / "out.png").width, 24);
    fs::remove(w / "out.png");

    struct Case {
        std::string name;
        std::string replacement;  // a file to put there instead, empty to remove the module
        std::string reason;
    };
    const Case cases[] = {
        {"missing", "", "cannot open shared object file: No such file or directory"},
        {"not a library", w / "in.png", "invalid ELF header"},
        {"of another version", ZT_STALE_IMAGE_CODEC, "an image module of another version (0, this tool needs "},
    };
    for (const Case& c : cases) {
        fs::remove(module);
        if (!c.replacement.empty()) fs::copy_file(c.replacement, module);
        // The first image file a command needs is the one named.
        struct Run {
            std::string args, output, message;
        };
        const Run runs[] = {
            {"render -i in.png -o out.png", "out.png", "out.png: cannot write images: "},
            {"transition -a in.png -o out.mkv --frames 2", "out.mkv", "in.png: cannot read images: "},
        };
        for (const Run& run : runs) {
            r = w.Shell("env -u ZT_RAYCURTAIN_MODULE '" + tool + "' " + run.args);
            EXPECT_EQ(r.code, 1) << c.name << ": " << run.args;
            const std::string expected = "raycurtain: error: " + run.message + module + ": " + c.reason;
            EXPECT_TRUE(r.err.starts_with(expected)) << c.name << ": " << run.args << "\n" << r.err;
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << c.name << ": more than one line\n" << r.err;
            EXPECT_FALSE(fs::exists(w / run.output)) << c.name << ": " << run.args;
        }
        // Commands without images do not need it.
        EXPECT_EQ(w.Shell("env -u ZT_RAYCURTAIN_MODULE '" + tool + "' info").code, 0) << c.name;
    }
}

}  // namespace
