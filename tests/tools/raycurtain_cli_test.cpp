// The raycurtain executable end to end: generated input files, the real
// module, pixels of the written files checked.
#include "media/ffmpeg.h"
#include "media/image.h"
#include "media/image_io.h"
#include "tool_shell.h"

#include <hostkit/param_text.h>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace raycurtain;

namespace {

using tooltest::Result;

// Drives the raycurtain executable on generated pictures and checks its exit codes, its messages
// and the pixels of the files it writes. Tests build their own Workspace, put inputs there, start
// the tool through Run and read the results back for comparison with Differences or At. Commands
// within one test share that folder, so a later run may take the output of an earlier one as its
// input, and their order matters. The Cli tests repeat at 8 and 16 bits; the others cover
// animation, video, errors, help texts and warnings.
class Workspace : public tooltest::Folder {
public:
    Workspace() : Folder("raycurtain-cli") {}

    // Runs the tool in the workspace; env is prefixed to the command.
    Result Run(const std::string& args, const std::string& env = "") const {
        // The assignment in env applies to this one command, which is how PATH=/nonexistent hides
        // ffmpeg from the tool without touching the test process. The arguments go to the shell as
        // they stand, so a caller has to quote a value that holds spaces or shell characters.
        return Shell(env + " '" RAYCURTAIN_EXE "' " + args);
    }

    // Files in the workspace (hidden temporaries included).
    std::vector<std::string> Files() const {
        // Directory iteration has no set order, so the names are sorted to let two listings be
        // compared with ==. The walk does not enter subdirectories: a file left inside one would
        // not appear here.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(path())) names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

};

// Colourful, with alpha everywhere from 0 to full; 16-bit values stay on
// the effect's scale so a file round trip is exact.
Image Card(int32_t w, int32_t h, int bits, bool opaque) {
    // Both sides must be larger than 1, as the ramps divide by w - 1 and h - 1. Red runs the full
    // range across the width: at w = 48, x = 24 gives 24 * 255 / 47 = 130 and x = 47 gives 255.
    // Colour is stored independently of alpha, so pixels with alpha 0 still carry colour, and
    // exact comparisons notice when a step loses it.
    Image image = Image::Make(w, h, bits);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y * w + x);
            const uint8_t r = static_cast<uint8_t>(x * 255 / (w - 1)), g = static_cast<uint8_t>(y * 255 / (h - 1));
            const uint8_t b = static_cast<uint8_t>(((x / 4 + y / 4) % 2) * 200 + 20);
            const uint8_t a = static_cast<uint8_t>(opaque ? 255 : (x * 7 + y * 13) % 256);
            // At 16 bits red is lowered by 0, 1 or 2, which puts values between the widened 8-bit
            // steps, so a detour through 8 bits would show up as a difference. The r > 0 guard
            // keeps the subtraction from wrapping around on wide cards, where x = 1 can still have
            // r = 0.
            if (bits == 16) {
                image.p16[i] = Pixel16{Work8To16(a), static_cast<uint16_t>(Work8To16(r) - (r > 0 ? x % 3 : 0)),
                                       Work8To16(g), Work8To16(b)};
            } else {
                image.p8[i] = Pixel8{a, r, g, b};
            }
        }
    }
    return image;
}

// The colour is given in 8-bit values at either depth and widened for 16 bits, so one Pixel8 in a
// test describes the expected picture for both runs of the Cli suite.
Image Flat(int32_t w, int32_t h, int bits, Pixel8 p) {
    Image image = Image::Make(w, h, bits);
    for (size_t i = 0; i < image.PixelCount(); ++i) {
        if (bits == 16) {
            image.p16[i] = Pixel16{Work8To16(p.alpha), Work8To16(p.red), Work8To16(p.green), Work8To16(p.blue)};
        } else {
            image.p8[i] = p;
        }
    }
    return image;
}

// Channels are widened to 32 bits so that pixels of both depths share one type and can be summed
// without overflow. The values keep the scale of their image, so comparing two Px makes sense only
// when both images have the same bits.
struct Px {
    uint32_t a, r, g, b;
    bool operator==(const Px&) const = default;
};
// Rows are stored one after another without padding: (24, 16) in a 48 wide image is index 16 * 48
// + 24 = 792. Coordinates are not checked, so callers must stay inside the image.
Px At(const Image& image, int32_t x, int32_t y) {
    const size_t i = static_cast<size_t>(y * image.width + x);
    if (image.bits == 16) return {image.p16[i].alpha, image.p16[i].red, image.p16[i].green, image.p16[i].blue};
    return {image.p8[i].alpha, image.p8[i].red, image.p8[i].green, image.p8[i].blue};
}
// GoogleTest picks this operator up when it prints a failed comparison, which then shows the four
// channels in the order a, r, g, b instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Px& p) {
    return os << "(" << p.a << "," << p.r << "," << p.g << "," << p.b << ")";
}

// Number of pixels that differ.
size_t Differences(const Image& a, const Image& b) {
    // EXPECT_ is used because the ASSERT_ macros return without a value and so cannot stand in a
    // function that returns a count. A difference in size or depth therefore fails the test by
    // itself, whatever number comes back.
    EXPECT_TRUE(a.SameSize(b));
    EXPECT_EQ(a.bits, b.bits);
    size_t n = 0;
    for (int32_t y = 0; y < a.height; ++y) {
        for (int32_t x = 0; x < a.width; ++x) n += At(a, x, y) == At(b, x, y) ? 0u : 1u;
    }
    return n;
}

// The error table below spells these sizes out in its messages (24x32, 48x32, 48x16), so changing
// W or H means changing those strings as well.
constexpr int32_t W = 48, H = 32;

// The parameter is the bit depth of the generated inputs, 8 or 16, and the tests read it with
// GetParam.
class Cli : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(Cli, RenderEndsAndHole) {
    const int bits = GetParam();
    Workspace ws;
    const Image card = Card(W, H, bits, false);
    WriteImage(ws / "in.png", card);

    // At completion 0 the effect must hand the input through untouched. The card has pixels with
    // alpha 0 and a colour, so a result of no differences also shows that PNG writing and reading
    // keep colour under full transparency.
    Result r = ws.Run("render -i in.png -o copy.png --completion 0 --shape square");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Differences(ReadImage(ws / "copy.png"), card), 0u);

    // A finished wipe clears all four channels and not just alpha, unlike the hole half way
    // through, which keeps the input's colour. The quiet run must also leave stderr empty.
    r = ws.Run("render -i in.png -o clear.png --completion 100 -q");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.err.empty()) << r.err;
    const Image clear = ReadImage(ws / "clear.png");
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) ASSERT_EQ(At(clear, x, y), (Px{0, 0, 0, 0}));
    }

    // Half way, round, forward: the middle is deep inside the hole and
    // transparent, with the input's colour; the corner is outside the edge.
    r = ws.Run("render -i in.png -o mid.png --completion 50 --shape round");
    ASSERT_EQ(r.code, 0) << r.err;
    const Image mid = ReadImage(ws / "mid.png");
    EXPECT_EQ(mid.bits, bits);
    // The card's own alpha here is (24 * 7 + 16 * 13) % 256 = 120, so a zero can come only from
    // the hole. Red is compared as well to show that the hole removes opacity and leaves colour
    // alone.
    EXPECT_EQ(At(mid, W / 2, H / 2).a, 0u);
    EXPECT_EQ(At(mid, W / 2, H / 2).r, At(card, W / 2, H / 2).r);
    // The card's corner already has alpha 0, red 0 and green 0; its blue of 20 is what tells an
    // untouched corner from a cleared one.
    EXPECT_NE(At(mid, 0, 0), (Px{0, 0, 0, 0}));

    // --depth changes the working depth and the file depth.
    r = ws.Run(std::string("render -i in.png -o other.png --completion 0 --depth ") + (bits == 8 ? "16" : "8"));
    ASSERT_EQ(r.code, 0) << r.err;
    const Image other = ReadImage(ws / "other.png");
    EXPECT_EQ(other.bits, bits == 8 ? 16 : 8);
    // 8 -> 16 -> 8 is exact; 16 -> 8 is lossy, so only check the way back up.
    if (bits == 8) {
        EXPECT_EQ(Differences(ConvertDepth(other, 8), card), 0u);
    } else {
        // The 16-bit card has red values that no 8-bit file can hold, so the expected picture is
        // the card narrowed by ConvertDepth, and the tool has to round in the same way.
        EXPECT_EQ(Differences(other, ConvertDepth(card, 8)), 0u);
    }
}

TEST_P(Cli, TransitionWithBEndsOnBAndShowsBInTheHole) {
    const int bits = GetParam();
    Workspace ws;
    const Image a = Card(W, H, bits, true);
    // B is a single opaque colour, so the middle of the hole can be compared with any of its
    // pixels, and whatever is left of A stands out.
    const Image b = Flat(W, H, bits, Pixel8{255, 10, 200, 30});
    WriteImage(ws / "a.png", a);
    WriteImage(ws / "b.png", b);
    const Result r = ws.Run("transition -a a.png -b b.png -o out_%02d.png --frames 3 --shape round");
    ASSERT_EQ(r.code, 0) << r.err;
    // The summary names the pattern as the user typed it, not the files made from it.
    EXPECT_NE(r.err.find("wrote out_%02d.png"), std::string::npos) << r.err;
    EXPECT_EQ(Differences(ReadImage(ws / "out_00.png"), a), 0u);  // opaque A over B is A
    EXPECT_EQ(Differences(ReadImage(ws / "out_02.png"), b), 0u);  // fully wiped: B exactly
    const Image mid = ReadImage(ws / "out_01.png");
    // Frame 1 of 3 is at completion 50. Its centre must be exactly B, while the next check asks
    // for some pixel that is not B, so a frame that jumped to the end too early fails.
    EXPECT_EQ(At(mid, W / 2, H / 2), At(b, W / 2, H / 2));
    EXPECT_GT(Differences(mid, b), 0u);
    // Numbering starts at 0, so three frames end at out_02.png and a fourth file would mean one
    // frame too many.
    EXPECT_FALSE(fs::exists(ws / "out_03.png"));
}

TEST_P(Cli, TransitionWithoutBKeepsAlpha) {
    const int bits = GetParam();
    Workspace ws;
    const Image a = Card(W, H, bits, false);
    WriteImage(ws / "a.tif", a);
    // Two frames are just the two ends, completion 0 and 100. Reversing the transition must not
    // swap them: the first frame is still A and the last is fully cleared, as no B is given to
    // show through.
    const Result r = ws.Run("transition -a a.tif -o t_%d.tif --frames 2 --reverse-transition");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Differences(ReadImage(ws / "t_0.tif"), a), 0u);
    const Image last = ReadImage(ws / "t_1.tif");
    EXPECT_EQ(Differences(last, Flat(W, H, bits, Pixel8{0, 0, 0, 0})), 0u);
}

// The generator names the runs Bits8 and Bits16 in place of an index, which makes them easy to
// pick with a test filter. GoogleTest accepts only letters, digits and underscores in such names.
INSTANTIATE_TEST_SUITE_P(Depths, Cli, ::testing::Values(8, 16), [](const ::testing::TestParamInfo<int>& p) {
    return "Bits" + std::to_string(p.param);
});

TEST(CliAnimation, KeyframesAndEasingMatchSingleRenders) {
    Workspace ws;
    WriteImage(ws / "a.png", Card(W, H, 8, false));
    // Frame 1 of 3: linear completion 50, direction half way between keys.
    Result r = ws.Run("transition -a a.png -o k_%d.png --frames 3 --shape square --direction 0@0,90@2 "
                      "--intensity 50@0,150@2");
    ASSERT_EQ(r.code, 0) << r.err;
    // Frames run from 0 to 2, so frame 1 is half way: completion 50, direction (0 + 90) / 2 = 45
    // and intensity (50 + 150) / 2 = 100. A single render with those constants must give the same
    // pixels.
    r = ws.Run("render -i a.png -o k.png --completion 50 --shape square --direction 45 --intensity 100");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Differences(ReadImage(ws / "k_1.png"), ReadImage(ws / "k.png")), 0u);

    // ease-in puts frame 1 of 3 at 25 %.
    r = ws.Run("transition -a a.png -o e_%d.png --frames 3 --easing ease-in --shape doors --color 00FF00");
    ASSERT_EQ(r.code, 0) << r.err;
    // The colour is written as hex in the transition and as three decimals here, so equal pixels
    // also prove that both spellings are read as the same green.
    r = ws.Run("render -i a.png -o e.png --completion 25 --shape doors --color 0,255,0");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Differences(ReadImage(ws / "e_1.png"), ReadImage(ws / "e.png")), 0u);
    // ...and differs from linear.
    r = ws.Run("render -i a.png -o l.png --completion 50 --shape doors --color 0,255,0");
    // If completion 25 and 50 happened to look alike, the match above would say nothing about
    // easing; this difference shows that the curve was really applied.
    EXPECT_GT(Differences(ReadImage(ws / "e_1.png"), ReadImage(ws / "l.png")), 0u);
}

TEST(CliOutput, FormatsWithoutAlphaGoOverBlack) {
    Workspace ws;
    WriteImage(ws / "a.png", Card(W, H, 8, false));
    const Result r = ws.Run("render -i a.png -o gone.jpg --completion 100");
    ASSERT_EQ(r.code, 0) << r.err;
    // The note goes to stderr, so this run must not be quiet. It tells the user that transparency
    // was lost to the format.
    EXPECT_NE(r.err.find("over black"), std::string::npos);
    const Image jpg = ReadImage(ws / "gone.jpg");
    for (int32_t y = 0; y < H; ++y) {
        for (int32_t x = 0; x < W; ++x) {
            const Px p = At(jpg, x, y);
            ASSERT_EQ(p.a, 255u);
            // The limit is on the sum of the three channels: (2, 2, 2) passes and (7, 0, 0) fails.
            // Alpha must read as full since JPEG stores none.
            ASSERT_LE(p.r + p.g + p.b, 6u);  // JPEG keeps black black, give or take
        }
    }
}

TEST(CliVideo, VideoInAndOutThroughFfmpeg) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not on PATH";
    Workspace ws;
    const Image a = Card(W, H, 8, false);
    const Image b = Flat(W, H, 8, Pixel8{255, 0, 0, 255});
    WriteImage(ws / "a.png", a);
    WriteImage(ws / "b.png", b);
    // Lossless with alpha: the video holds exactly the frames of a sequence.
    Result r = ws.Run("transition -a a.png -o v.mkv --frames 4 --shape doors -q");
    ASSERT_EQ(r.code, 0) << r.err;
    // v.mkv has four frames and this transition five, so A's last picture has to stand in for the
    // missing one. The command also feeds a video written by the tool back in as input.
    r = ws.Run("transition -a v.mkv -b b.png -o s_%d.png --frames 5 --shape square -q");  // A shorter: held
    ASSERT_EQ(r.code, 0) << r.err;
    r = ws.Run("transition -a a.png -o ref_%d.png --frames 4 --shape doors -q");
    ASSERT_EQ(r.code, 0) << r.err;
    // At completion 100 nothing of A is left, so the last frame equals B even though A ran out
    // before it.
    EXPECT_EQ(Differences(ReadImage(ws / "s_4.png"), b), 0u);
    // A itself is partly transparent, so at completion 0 the output is A over B and not plain A.
    // The reference takes A's first frame from a PNG sequence with the same settings and
    // composites it here; equality therefore also shows that the trip through v.mkv kept colour
    // and alpha exactly.
    EXPECT_EQ(Differences(ReadImage(ws / "s_0.png"), [&] {
                  Image ref = ReadImage(ws / "ref_0.png"), out;
                  CompositeOver(ref, b, out);
                  return out;
              }()),
              0u);
    // Half a second at 12 fps is 6 frames. The H.264 in an mp4 is lossy here, so the check stops
    // at the picture's width and does not compare pixels.
    r = ws.Run("transition -a a.png -b b.png -o v.mp4 --seconds 0.5 --fps 12 -q");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ProbeVideo(ws / "v.mp4").width, W);
    r = ws.Run("transition -a a.png -o v.mov --frames 2 -q");
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ProbeVideo(ws / "v.mov").bits, 16);  // ProRes 4444 carries 10-bit alpha
}

TEST(CliErrors, BadInputsFailWithOneMessageAndNoOutput) {
    Workspace ws;
    WriteImage(ws / "a.png", Card(W, H, 8, false));
    WriteImage(ws / "small.png", Card(W / 2, H, 8, false));
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before the tool is started.
    std::ofstream(ws / "text.png") << "this is not an image";
    {
        // Keeping the first half of a real PNG leaves its header intact. The file is recognised as
        // an image and fails only when its pixels are read, which is a different message from the
        // one for text.png.
        std::ifstream in(ws / "a.png", std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(ws / "cut.png", std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    }
    // A B sequence whose third frame has another size: fails after frames were written.
    WriteImage(ws / "seq_0.png", Card(W, H, 8, true));
    WriteImage(ws / "seq_1.png", Card(W, H, 8, true));
    WriteImage(ws / "seq_2.png", Card(W, H / 2, 8, true));
    // The listing is taken once all inputs exist and is compared after each case. That catches
    // finished outputs, hidden temporaries and frames written before a late failure, and it
    // requires that no case in the table succeeds.
    const std::vector<std::string> before = ws.Files();

    // The message is the beginning of the expected text and may stop early. In this table code 2
    // stands for a command line that is wrong as written, and code 1 for a failure that depends on
    // the files, the folder or the machine.
    struct Case {
        std::string args;
        std::string message;  // after "raycurtain: error: "
        int code;
        std::string env;
    };
    // Some rows settle which of two problems is reported: with -a a.png -o a.png the output is
    // both an input and no video, and the second is named. The row with ./a.png shows that the
    // same file is recognised under another spelling. With seq_%d.png as B, frames 0 and 1 are
    // fine and the third picture stops the run.
    const Case cases[] = {
        {"render -i missing.png -o o.png", "missing.png: no such file", 1, ""},
        {"render -i text.png -o o.png", "text.png: not a readable image", 1, ""},
        {"render -i cut.png -o o.png", "cut.png: cannot read the pixels", 1, ""},
        {"render -i . -o o.png", ".: is a directory", 1, ""},
        {"render -i a.png -o o.png --completion 100.5", "--completion: 100.5 is outside the valid range 0 to 100", 2, ""},
        {"render -i a.png -o o.png --intensity 401", "--intensity: 401 is outside the valid range 0 to 400", 2, ""},
        {"render -i a.png -o o.png --shape hexagon", "--shape: unknown choice 'hexagon'", 2, ""},
        {"render -i a.png -o o.png --color 12345", "--color: '12345' is not a colour", 2, ""},
        {"render -i a.png -o o.png --center 10", "--center: '10' is not a point", 2, ""},
        {"render -i a.png -o o.png --depth 12", "--depth: '12' is not 8 or 16", 2, ""},
        {"render -i a.png -o o.png --quality best", "--quality: 'best' is not high or draft", 2, ""},
        {"render -i a.png -o o.png --downsample 0", "--downsample: factors run from 1 to 64", 2, ""},
        {"render -i a.png -o o.png --pixel-aspect 1/0", "--pixel-aspect: numerator and denominator", 2, ""},
        {"render -i a.png -o o.png --extent 10,0,5,5", "--extent: right must exceed left", 2, ""},
        {"render -i a.png -o o.png --direction 0@0,9@1", "--direction: keyframes (value@frame) belong", 2, ""},
        {"render -i a.png -o o.png --no-such-option", "command line:", 2, ""},
        {"render -i a.png", "--output: this option is required", 2, ""},
        {"render -i a.png -o a.png", "a.png: the output would overwrite input a.png", 1, ""},
        {"render -i a.png -o ./a.png --completion 50", "./a.png: the output would overwrite input a.png", 1, ""},
        {"render -i a.png -o no/such/dir/o.png", "no/such/dir/o.png: directory no/such/dir does not exist", 1, ""},
        {"render -i a.png -o o.unknownext", "o.unknownext: no image writer", 2, ""},
        {"render -i a.png -o o_%02d.png", "o_%02d.png: render writes one image", 2, ""},
        {"transition -a a.png -b small.png -o o_%02d.png --frames 3 --fit none", "small.png: B is 24x32, A is 48x32", 1, ""},
        {"transition -a a.png -o o.png --frames 3", "o.png: a transition needs a video", 2, ""},
        {"transition -a a.png -o o_%02d.png --frames 1", "--frames: a transition needs at least 2 frames", 2, ""},
        {"transition -a a.png -o o_%02d.png --frames 3 --seconds 1", "--frames: give --frames or --seconds", 2, ""},
        {"transition -a a.png -o o_%02d.png --fps 0", "--fps: '0' is not a frame rate", 2, ""},
        {"transition -a a.png -o o_%02d.png --easing bounce", "--easing: unknown easing 'bounce'", 2, ""},
        {"transition -a a.png -o o_%02d.png --direction 0@0,90@", "--direction: '' is not a frame number", 2, ""},
        {"transition -a a.png -o o_%02d_%02d.png", "o_%02d_%02d.png: an image sequence pattern takes exactly one", 2, ""},
        {"transition -a a.png -o a.png", "a.png: a transition needs a video", 2, ""},
        {"transition -a seq_%d.png -o seq_%d.png --frames 2", "seq_%d.png: the output would overwrite input seq_%d.png (seq_0.png)", 1, ""},
        {"transition -a a.png -o o.avi --frames 2", "o.avi: unknown video type .avi", 2, ""},
        {"transition -a missing_%03d.png -o o_%02d.png", "missing_%03d.png: no files match", 1, ""},
        // -q: progress lines would precede the message.
        {"transition -a a.png -b seq_%d.png -o o_%02d.png --frames 4 -q", "seq_2.png: frame is 48x16, the sequence's first frame 48x32", 1, ""},
        {"transition -a a.png -b seq_%d.png -o o.mkv --frames 4 -q", "seq_2.png: frame is 48x16", 1, ""},
        {"transition -a a.png -o o.mp4 --frames 3", "o.mp4: writing video needs ffmpeg", 1, "PATH=/nonexistent"},
        {"transition -a clip.mp4 -o o_%02d.png --frames 3", "clip.mp4: no such file", 1, ""},
        {"render -i a.png -o o.png --module /nonexistent/mod.so", "/nonexistent/mod.so: cannot load the effect module", 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = ws.Run(c.args, c.env);
        // EXPECT_ lets the remaining rows run after a failure, and the trace above adds the
        // arguments to the report, without which the failing row could not be told.
        EXPECT_EQ(r.code, c.code) << r.err;
        // Exactly one line, in the tool's form.
        EXPECT_EQ(r.err.rfind("raycurtain: error: ", 0), 0u) << r.err;
        // Counting newlines rules out progress lines, warnings and a second error next to the
        // expected one.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_NE(r.err.find("raycurtain: error: " + c.message), std::string::npos) << r.err;
        EXPECT_EQ(ws.Files(), before) << "left a file behind";
    }
}

TEST(CliInfo, ShowsTheRegistrationReadThroughTheModule) {
    Workspace ws;
    const Result r = ws.Run("info");
    ASSERT_EQ(r.code, 0) << r.err;
    // These are plain substring matches, so the padding between a label and its value has to agree
    // exactly; realigning the columns of info breaks them.
    for (const char* text : {"Name:         ZT Raycurtain", "Entry point:  MainEntry", "Version word: 0x000B0600",
                             "Flags:        0x06000040", "Flags 2:      0x08000000",
                             "Wipe layer with edge warp simulating lightrays.",
                             "Completion           slider, valid 0 to 100", "1=Doors 2=Round 3=Square",
                             "(--color-from-source)", "(--reverse-transition)"}) {
        EXPECT_NE(r.out.find(text), std::string::npos) << text << "\n" << r.out;
    }
    EXPECT_EQ(r.out.find('\r'), std::string::npos);  // About's carriage returns became newlines

    const Result help = ws.Run("render --help");
    ASSERT_EQ(help.code, 0);
    for (const char* text : {"--completion", "--center", "--shape", "doors|round|square", "--color-from-source",
                             "--reverse-transition", "--downsample", "--pixel-aspect"}) {
        EXPECT_NE(help.out.find(text), std::string::npos) << text;
    }
}

TEST(CliDemo, WritesContactSheetAndVideo) {
    Workspace ws;
    const Result r = ws.Run("demo --output-dir demo -q");
    ASSERT_EQ(r.code, 0) << r.err;
    // The list of written files goes to stdout, so it is still there under -q.
    EXPECT_NE(r.out.find("contact_sheet.png"), std::string::npos) << r.out;
    const Image sheet = ReadImage(ws / "demo/contact_sheet.png");
    // 5 columns of 160x90 cells and 6 rows with 4 pixels between them, and
    // room for the labels on top and on the left.
    const int32_t left = sheet.width - 5 * (160 + 4), top = sheet.height - 6 * (90 + 4);
    EXPECT_GT(left, 40);
    EXPECT_GT(top, 10);
    // Ink of the labels above every column and beside every row.
    const auto inked = [&](int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
        // The rectangle is half open: x1 and y1 are not looked at, so neighbouring areas can share
        // an edge. One pixel of exactly the label colour is enough; softened edges of the letters
        // do not count.
        for (int32_t y = y0; y < y1; ++y) {
            for (int32_t x = x0; x < x1; ++x) {
                if (At(sheet, x, y) == Px{255, 220, 220, 220}) return true;
            }
        }
        return false;
    };
    // Columns repeat every 160 + 4 = 164 pixels: column 1 covers left + 164 up to left + 324. The
    // area searched is the strip above the cells.
    for (int32_t c = 0; c < 5; ++c) EXPECT_TRUE(inked(left + c * 164, 0, left + c * 164 + 160, top)) << "column " << c;
    // Rows repeat every 90 + 4 = 94 pixels, so the last of the six starts at top + 470. Here the
    // strip to the left of the cells is searched.
    for (int32_t row = 0; row < 6; ++row) EXPECT_TRUE(inked(0, top + row * 94, left, top + row * 94 + 90)) << "row " << row;
    // This depends on the rendered cells holding no pixel of exactly the label colour, which would
    // be taken for a misplaced label.
    EXPECT_FALSE(inked(left, top, sheet.width, sheet.height)) << "labels over the cells";
    if (HaveFfmpeg()) {
        EXPECT_EQ(ProbeVideo(ws / "demo/demo.mp4").width, 320);
    } else {
        EXPECT_NE(r.out.find("ffmpeg was not found"), std::string::npos);
    }
    // Without ffmpeg: PNG sequences and a note.
    const Result plain = ws.Run("demo --output-dir plain -q", "PATH=/nonexistent");
    ASSERT_EQ(plain.code, 0) << plain.err;
    EXPECT_NE(plain.out.find("ffmpeg was not found"), std::string::npos);
    // Frames are numbered from 0, so frame_0023.png is the 24th. The run has a folder of its own,
    // apart from the first demo, so files left by that one cannot satisfy these checks.
    EXPECT_TRUE(fs::exists(ws / "plain/round-reverse/frame_0023.png"));
    EXPECT_FALSE(fs::exists(ws / "plain/demo.mp4"));
}

// The transition command and a batch entry read the same option through the
// same table: the same bad value gets the same reason, named as each front
// end names it (--frames on the command line, frames in a manifest).
TEST(CliOptions, CommandLineAndBatchCheckValuesInTheSameWords) {
    Workspace ws;
    WriteImage(ws / "a.png", Card(W, H, 8, false));
    // The key is written without dashes because it serves three times: with -- in front as an
    // option, as a CSV column heading, and as the name in the batch message.
    struct Case {
        std::string key, value, reason;
    };
    // The two rows for seconds sit on either side of the accepted range: 0 is excluded, and 86401
    // is one above the limit of 86400.
    const Case cases[] = {
        {"frames", "1", "a transition needs at least 2 frames"},
        {"frames", "20000000", "too many frames (more than 10000000)"},
        {"frames", "abc", "'abc' is not a whole number"},
        {"seconds", "0", "'0' is not a length above 0, up to 86400 seconds"},
        {"seconds", "86401", "'86401' is not a length above 0, up to 86400 seconds"},
        {"fps", "0", "'0' is not a frame rate above 0, up to 1000"},
        {"edit", "splice", "unknown edit 'splice' (choose overlay or overlap)"},
        {"easing", "bounce", "unknown easing 'bounce' (choose linear, ease-in, ease-out or ease-in-out)"},
        {"a-start", "soon", "'soon' is not a time"},
        {"depth", "12", "'12' is not 8 or 16"},
        {"quality", "best", "'best' is not high or draft"},
        {"downsample", "0", "factors run from 1 to 64"},
        {"pixel-aspect", "1/0", "numerator and denominator"},
        {"extent", "10,0,5,5", "right must exceed left"},
        {"direction", "x", "'x' is not an angle in degrees"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " " + c.value);
        const Result cli = ws.Run("transition -a a.png -o o_%02d.png --" + c.key + " '" + c.value + "'");
        EXPECT_EQ(cli.code, 2) << cli.err;
        EXPECT_NE(cli.err.find("raycurtain: error: --" + c.key + ": " + c.reason), std::string::npos) << cli.err;
        std::ofstream(ws / "jobs.csv") << "a,output," << c.key << "\na.png,o_%02d.png,\"" << c.value << "\"\n";
        const Result batch = ws.Run("batch jobs.csv --check");
        // The same bad value ends with code 1 here and 2 on the command line: in a batch the fault
        // lies in a file, not in how the command was typed.
        EXPECT_EQ(batch.code, 1) << batch.err;
        EXPECT_NE(batch.err.find("jobs.csv line 2: " + c.key + ": " + c.reason), std::string::npos) << batch.err;
    }
    // Options that exclude each other are named as the user wrote them.
    EXPECT_NE(ws.Run("transition -a a.png -o o_%02d.png --frames 3 --seconds 1")
                  .err.find("--frames: give --frames or --seconds, not both"),
              std::string::npos);
    std::ofstream(ws / "jobs.csv") << "a,output,frames,seconds\na.png,o_%02d.png,3,1\n";
    EXPECT_NE(ws.Run("batch jobs.csv --check").err.find("line 2: frames: give frames or seconds, not both"),
              std::string::npos);
}

// Every key batch --help lists is one a manifest takes, and the list holds
// the transition's options a manifest takes.
TEST(CliOptions, BatchHelpListsTheKeysAManifestTakes) {
    Workspace ws;
    WriteImage(ws / "a.png", Card(W, H, 8, false));
    const Result help = ws.Run("batch --help");
    ASSERT_EQ(help.code, 0) << help.err;
    const size_t from = help.out.find("Entry keys: ");
    ASSERT_NE(from, std::string::npos) << help.out;
    // The key list ends at the line that introduces the effect options, and the search starts at
    // the heading so that an earlier match cannot be taken. The 12 in the next step is the length
    // of "Entry keys: ".
    const size_t to = help.out.find("\nand every effect option", from);
    ASSERT_NE(to, std::string::npos) << help.out;
    std::string list = help.out.substr(from + 12, to - from - 12);
    // The help text wraps the list over several lines. Splitting on whitespace would cope with
    // that; joining the lines keeps the list on one line in the failure messages below.
    std::replace(list.begin(), list.end(), '\n', ' ');
    std::vector<std::string> keys;
    std::istringstream words(list);
    for (std::string word; words >> word;) {
        // Keys are separated by a comma and a space, so the comma stays attached to the word.
        // Extraction never yields an empty word, which back() relies on.
        if (word.back() == ',') word.pop_back();
        keys.push_back(word);
    }
    for (const char* key : {"a", "b", "output", "frames", "seconds", "fps", "edit", "a-start", "b-start", "no-audio",
                            "easing", "depth", "quality", "downsample", "pixel-aspect", "extent"}) {
        EXPECT_NE(std::find(keys.begin(), keys.end(), key), keys.end()) << key << " missing from: " << list;
    }
    for (const std::string& key : keys) {
        // Every entry below already has these two, and adding them again would put a duplicate key
        // into the JSON object.
        if (key == "a" || key == "output") continue;
        SCOPED_TRACE(key);
        // The value "?" is wrong for many keys, and that does not matter: the only question is
        // whether the key is known. Complaints about the value are accepted, so the exit code is
        // not checked.
        std::ofstream(ws / "jobs.json") << "[{\"a\": \"a.png\", \"output\": \"o_%02d.png\", \"" << key
                                        << "\": \"?\"}]";
        const Result r = ws.Run("batch jobs.json --check");
        EXPECT_EQ(r.err.find("unknown field"), std::string::npos) << r.err;
    }
}

// "raycurtain help COMMAND" shows the page COMMAND --help shows, for every
// command the tool lists.
TEST(CliOptions, HelpShowsEveryCommandsPage) {
    Workspace ws;
    const Result top = ws.Run("--help");
    ASSERT_EQ(top.code, 0);
    for (const char* command : {"info", "render", "transition", "batch", "demo", "preview"}) {
        SCOPED_TRACE(command);
        // The two leading spaces match the indented entry in the command list, so a mention of the
        // word within a sentence is not enough.
        EXPECT_NE(top.out.find(std::string("  ") + command), std::string::npos) << top.out;
        const Result help = ws.Run(std::string("help ") + command);
        EXPECT_EQ(help.code, 0) << help.err;
        EXPECT_EQ(help.out, ws.Run(std::string(command) + " --help").out);
        EXPECT_NE(help.out.find(std::string("Usage: raycurtain ") + command), std::string::npos) << help.out;
    }
    // Running without a command is a usage error: it ends with code 2 and lists the choices on
    // stderr.
    const Result none = ws.Run("");
    EXPECT_EQ(none.code, 2);
    EXPECT_NE(none.err.find("(choose info, render, transition, batch, demo, preview or help)"), std::string::npos)
        << none.err;
}

// What the command line held that nothing takes is named in the order
// written, with the closest command or option; Completion on a transition
// is explained, on the command line and in a manifest.
TEST(CliOptions, MistakesAreNamedAsWrittenWithTheClosestName) {
    Workspace ws;
    WriteImage(ws / "a.png", Card(W, H, 8, false));
    struct Case {
        std::string args, says;
    };
    // All leftover words appear in one message, but one suggestion is enough: --shap round --bogus
    // 1 is quoted whole and only --shape is offered. Words that resemble no option, like one two,
    // get just the pointer to the help page.
    const Case cases[] = {
        {"rendr -i a.png -o o.png", "command line: unknown command 'rendr' (did you mean render?); choose info, render"},
        {"transition -a a.png -o o.mp4 --shap round --bogus 1",
         "command line: unexpected --shap round --bogus 1 (did you mean --shape? see raycurtain help transition)"},
        {"render -i a.png -o o.png one two", "command line: unexpected one two (see raycurtain help render)"},
        {"render -i a.png -o o.png --completon 5",
         "command line: unexpected --completon 5 (did you mean --completion? see raycurtain help render)"},
        {"--verison", "command line: unexpected --verison (did you mean --version? see raycurtain help)"},
        {"transition -a a.png -o o.mp4 --completion 50", "--completion: \"Completion\" is animated by the transition"},
        {"help tranistion", "help: no command 'tranistion' (did you mean transition? choose info, render"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = ws.Run(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("raycurtain: error: " + c.says), std::string::npos) << r.err;
    }
    // This entry has two faults, a completion column and a misspelt shpe; the explanation for
    // completion has to be among what is reported.
    std::ofstream(ws / "jobs.csv") << "a,output,completion,shpe\na.png,o_%02d.png,50,round\n";
    Result r = ws.Run("batch jobs.csv --check");
    EXPECT_NE(r.err.find("line 2: completion: \"Completion\" is animated by the transition"), std::string::npos) << r.err;
    // With completion gone, the misspelt heading is the only fault left, and it must be matched to
    // shape just as on the command line.
    std::ofstream(ws / "jobs.csv") << "a,output,shpe\na.png,o_%02d.png,round\n";
    r = ws.Run("batch jobs.csv --check");
    EXPECT_NE(r.err.find("line 2: shpe: unknown field (did you mean shape? see"), std::string::npos) << r.err;
}

// What users are told besides errors: what a parameter does (the same
// sentence in info and help), options the effect ignores with the values
// given, keyframes past the end, and that the run is finishing.
TEST(CliOptions, NotesAndWarningsThatHelp) {
    Workspace ws;
    WriteImage(ws / "a.png", Card(W, H, 8, false));
    const Result info = ws.Run("info");
    const Result help = ws.Run("transition --help");
    // Completion is absent from this list because a transition animates it itself and refuses it
    // as an option.
    for (const char* param : {"Center", "Intensity", "Shape", "Direction", "Color from Source", "Color",
                              "Reverse Transition"}) {
        const std::string sentence(hostkit::ParamDescription(param));
        // An empty string is found in any text, so without this check a parameter that lacks a
        // description would pass both searches below.
        ASSERT_FALSE(sentence.empty()) << param;
        EXPECT_NE(info.out.find(sentence), std::string::npos) << param << "\n" << info.out;
        EXPECT_NE(help.out.find(sentence), std::string::npos) << param << "\n" << help.out;
    }

    struct Case {
        std::string args, warning;  // "" = none
    };
    // The first row gives no shape, yet the warning speaks of round, so the text must reflect
    // defaults as well as given options. Four frames are numbered 0 to 3: a keyframe at 8 is past
    // the end, while one at 3 falls on the last frame and draws no warning.
    const Case cases[] = {
        {"render -i a.png -o o.png --direction 30", "--direction: has no effect with shape round (the effect ignores it)"},
        {"render -i a.png -o o.png --direction 30 --shape doors", ""},
        {"render -i a.png -o o.png --color 00ff00 --color-from-source",
         "--color: has no effect with shape round, color-from-source"},
        {"transition -a a.png -o o_%02d.png --frames 4 --shape square --direction 0@0,90@8",
         "--direction: a keyframe at frame 8 lies after the transition's last frame (3)"},
        {"transition -a a.png -o o_%02d.png --frames 4 --shape square --direction 0@0,90@3", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Several cases write the same output names, so -y is needed for the later ones. With -q
        // progress is silent but warnings still come through, which lets an empty stderr stand for
        // no warning. A warning leaves the exit code at 0.
        const Result r = ws.Run(c.args + " -y -q");
        EXPECT_EQ(r.code, 0) << r.err;
        if (c.warning.empty()) {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_NE(r.err.find("raycurtain: warning: " + c.warning), std::string::npos) << r.err;
        }
    }
    // Without a terminal: the last frame's line, then finishing, then the summary.
    const Result r = ws.Run("transition -a a.png -o o_%02d.png --frames 4 -y");
    const size_t last = r.err.find("4/4 frames"), finishing = r.err.find("raycurtain: finishing...\n"),
                 wrote = r.err.find("raycurtain: wrote");
    // A text that is missing gives npos, the largest size_t. A missing progress line or finishing
    // line then breaks the ordering by itself; only the last position, wrote, needs a check of its
    // own.
    EXPECT_TRUE(last < finishing && finishing < wrote && wrote != std::string::npos) << r.err;
}
