// The tool's memory limit: input whose frames would not fit is refused by
// its header's size, before its pixels are allocated.
#include "common/error.h"
#include "media/image.h"
#include "media/image_io.h"
#include "common/memory_limit.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

namespace fs = std::filesystem;
using namespace raycurtain;

namespace {

class MemoryLimit : public ::testing::Test {
protected:
    MemoryLimit() {
        char name[] = "/tmp/raycurtain-memory-XXXXXX";
        dir_ = mkdtemp(name);
    }
    ~MemoryLimit() override {
        SetMemoryLimitMiB(kDefaultMaxMemoryMiB);
        fs::remove_all(dir_);
    }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }

    // A PPM whose header claims width x height but that holds three bytes:
    // reading its pixels would have to allocate for the whole claim first.
    std::string HeaderOnly(int64_t width, int64_t height) const {
        const std::string path = Path("claims.ppm");
        std::ofstream(path, std::ios::binary) << "P6\n" << width << " " << height << "\n255\n\x01\x02\x03";
        return path;
    }

    std::string dir_;
};

// Reason of the ToolError that fn throws, or "" when it throws none.
template <class Fn>
std::string Refusal(Fn&& fn) {
    try {
        fn();
    } catch (const ToolError& e) {
        return e.reason();
    }
    return "";
}

TEST_F(MemoryLimit, CountsDecodeAndWorkingBytesPerPixelAgainstTheLimit) {
    SetMemoryLimitMiB(1);
    // A decode buffer of 56 bytes plus the 8 of the working frame: 64 bytes a
    // pixel, so 1 MiB holds exactly 16384 pixels.
    struct Row {
        int64_t width, height;
        uint64_t decode;
        bool refused;
    } const rows[] = {
        {128, 128, 56, false},  // exactly the limit
        {129, 128, 56, true},
        {128, 129, 56, true},
        {256, 64, 56, false},
        {16384, 1, 56, false},
        {1, 16385, 56, true},
        {0, 1 << 30, 56, false},  // empty frames take nothing (readers refuse them)
        {-5, 100, 56, false},
        {int64_t{1} << 31, int64_t{1} << 31, std::numeric_limits<uint64_t>::max(), true},  // no wrap-around
    };
    for (const Row& row : rows) {
        const std::string reason = Refusal([&] { CheckFrameMemory("in.png", row.width, row.height, row.decode); });
        EXPECT_EQ(!reason.empty(), row.refused) << row.width << "x" << row.height << ": " << reason;
    }
    const std::string reason = Refusal([] { CheckFrameMemory("in.png", 129, 128, 56); });
    EXPECT_NE(reason.find("129x128"), std::string::npos) << reason;
    EXPECT_NE(reason.find("limit of 1 MiB"), std::string::npos) << reason;
    EXPECT_NE(reason.find("--max-memory"), std::string::npos) << reason;
}

TEST_F(MemoryLimit, RejectsLimitsOutsideItsRange) {
    for (uint64_t mib : {uint64_t{0}, kMaxMemoryMiBLimit + 1}) {
        try {
            SetMemoryLimitMiB(mib);
            ADD_FAILURE() << mib << " MiB was accepted";
        } catch (const ToolError& e) {
            EXPECT_EQ(e.thing(), "--max-memory");
        }
    }
    EXPECT_EQ(MemoryLimitMiB(), kDefaultMaxMemoryMiB);
    SetMemoryLimitMiB(kMaxMemoryMiBLimit);
    EXPECT_EQ(MemoryLimitMiB(), kMaxMemoryMiBLimit);
}

TEST_F(MemoryLimit, ImageHeaderClaimingTooManyPixelsIsRefusedBeforeReading) {
    // 60000 x 50000 RGB: about 168 GiB by the count, far above the default.
    const std::string path = HeaderOnly(60000, 50000);
    const std::string reason = Refusal([&] { ReadImage(path); });
    EXPECT_NE(reason.find("60000x50000"), std::string::npos) << reason;
    EXPECT_NE(reason.find("--max-memory"), std::string::npos) << reason;
}

TEST_F(MemoryLimit, TiffStripsFarTallerThanTheImageAreRefusedBeforeReading) {
    // A damaged two-row TIFF whose header says 64224 rows per strip: the image
    // library would allocate a 33 GiB strip buffer before the first row (a
    // fuzzing find). The same file with two rows per strip reads.
    const std::string path = std::string(ZT_TEST_DATA) + "/strip_rows_beyond_height.tif";
    const std::string reason = Refusal([&] { ReadImage(path); });
    EXPECT_NE(reason.find("65535x64224"), std::string::npos) << reason;
    EXPECT_NE(reason.find("--max-memory"), std::string::npos) << reason;
}

TEST_F(MemoryLimit, LimitDecidesWhetherARealImageIsRead) {
    // 240 x 240 RGBA read: 240 * 240 * (16 + 8) bytes = 1.3 MiB by the count.
    const std::string path = Path("card.png");
    Image card = Image::Make(240, 240, 8);
    for (size_t i = 0; i < card.p8.size(); ++i) card.p8[i] = Pixel8{255, static_cast<uint8_t>(i), 7, 9};
    WriteImage(path, card);

    SetMemoryLimitMiB(1);
    EXPECT_NE(Refusal([&] { ReadImage(path); }).find("240x240"), std::string::npos);
    SetMemoryLimitMiB(2);
    const Image read = ReadImage(path);
    ASSERT_EQ(read.width, 240);
    EXPECT_EQ(read.p8[5].red, 5);
}

#ifdef RAYCURTAIN_EXE
int RunTool(const std::string& dir, const std::string& args, std::string& err) {
    const std::string errPath = dir + "/.stderr";
    const std::string command =
        "cd '" + dir + "' && '" RAYCURTAIN_EXE "' " + args + " >/dev/null 2>'" + errPath + "'";
    const int status = std::system(command.c_str());
    std::ifstream in(errPath);
    err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    fs::remove(errPath);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(MemoryLimit, ToolRefusesOversizedInputWithAMessageAndNoOutput) {
    HeaderOnly(60000, 50000);
    std::string err;
    EXPECT_EQ(RunTool(dir_, "render -q -i claims.ppm -o out.png", err), 1);
    EXPECT_NE(err.find("claims.ppm: 60000x50000 frames would need about"), std::string::npos) << err;
    EXPECT_NE(err.find("limit of 4096 MiB"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(Path("out.png")));

    // The option sets the limit; a smaller one refuses a small image too.
    Image card = Image::Make(300, 200, 8);
    WriteImage(Path("card.png"), card);
    EXPECT_EQ(RunTool(dir_, "render -q -i card.png -o out.png --max-memory 1", err), 1);
    EXPECT_NE(err.find("300x200"), std::string::npos) << err;
    EXPECT_FALSE(fs::exists(Path("out.png")));
    EXPECT_EQ(RunTool(dir_, "render -q -i card.png -o out.png --max-memory 64", err), 0) << err;
    EXPECT_TRUE(fs::exists(Path("out.png")));

    EXPECT_EQ(RunTool(dir_, "render -q -i card.png -o out2.png --max-memory 0", err), 2);
    EXPECT_NE(err.find("--max-memory"), std::string::npos) << err;
}
#endif

}  // namespace
