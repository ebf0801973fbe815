// The preview server: its arithmetic (transition frames, shell words, the
// downscaled layer), then the server itself over real HTTP with the real
// module: what it serves, what it refuses, frames against the render
// command's files, and several clients at once.
#include "common/error.h"
#include "edit/effect_options.h"
#include "edit/keyframes.h"
#include "media/image_io.h"
#include "media/resample.h"
#include "preview/server.h"
#include "preview/session.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <map>
#include <thread>

namespace fs = std::filesystem;
using namespace raycurtain;
using namespace raycurtain::preview;

namespace {

// ---- arithmetic -------------------------------------------------------------

TEST(TransitionFrame, LinearCompletionHitsTheValueExactly) {
    struct Case {
        double completion;
        int64_t frames;  // expected frame count
    };
    const Case cases[] = {{0, 2}, {100, 2}, {50, 3}, {25, 5}, {40, 6}, {37, 101}, {37.5, 9},
                          {33.3, 1001}, {0.1, 1001}, {99.9, 1001}, {12.25, 401}};
    for (const Case& c : cases) {
        const TransitionFrame f = TransitionFrameFor(c.completion, 1001);
        EXPECT_TRUE(f.exact) << c.completion;
        EXPECT_EQ(f.frames, c.frames) << c.completion;
        // What the transition command computes for that frame.
        EXPECT_EQ(CompletionAt(f.frame, f.frames, Easing::Linear), c.completion) << c.completion;
    }
    for (int tenths = 0; tenths <= 1000; ++tenths) {
        const double c = std::stod(std::to_string(tenths / 10) + "." + std::to_string(tenths % 10));
        const TransitionFrame f = TransitionFrameFor(c, 1001);
        ASSERT_TRUE(f.exact && CompletionAt(f.frame, f.frames, Easing::Linear) == c) << c;
    }
}

TEST(TransitionFrame, BeyondTheFrameLimitTakesTheNearest) {
    const TransitionFrame f = TransitionFrameFor(12.345, 1001);
    EXPECT_FALSE(f.exact);
    EXPECT_EQ(f.frames, 1001);
    EXPECT_EQ(f.frame, 123);
}

TEST(ShellQuote, QuotesOnlyWhatTheShellWouldChange) {
    const std::pair<std::string, std::string> cases[] = {
        {"frame_%04d.png", "frame_%04d.png"},
        {"/tmp/a b.png", "'/tmp/a b.png'"},
        {"it's.png", "'it'\\''s.png'"},
        {"", "''"},
        {"$(rm -rf ~)", "'$(rm -rf ~)'"},
        {"a;b", "'a;b'"},
        {"`x`", "'`x`'"},
    };
    for (const auto& [word, quoted] : cases) {
        EXPECT_EQ(ShellQuote(word), quoted);
        // The shell gives back the word itself.
        const std::string command = "printf %s " + ShellQuote(word);
        FILE* pipe = popen(command.c_str(), "r");
        ASSERT_NE(pipe, nullptr);
        std::string back;
        char buffer[256];
        while (size_t n = fread(buffer, 1, sizeof buffer, pipe)) back.append(buffer, n);
        pclose(pipe);
        EXPECT_EQ(back, word);
    }
}

TEST(Downscale, AveragesBoxesWithColourWeightedByAlpha) {
    Image image = Image::Make(3, 3, 8);
    // Box (0,0)-(1,1): an opaque red pixel, a transparent green one and two
    // half-transparent blue ones; the right column and bottom row are
    // partial boxes.
    image.p8[0] = {255, 255, 0, 0};
    image.p8[1] = {0, 0, 255, 0};
    image.p8[3] = {128, 0, 0, 255};
    image.p8[4] = {128, 0, 0, 255};
    image.p8[2] = {255, 10, 20, 30};
    image.p8[5] = {255, 11, 21, 31};
    image.p8[6] = {0, 9, 9, 9};
    image.p8[7] = {0, 9, 9, 9};
    image.p8[8] = {7, 1, 2, 3};
    const Image out = Downscale(image, 2, 2);
    ASSERT_EQ(out.width, 2);
    ASSERT_EQ(out.height, 2);
    // alpha (255 + 0 + 128 + 128) / 4 = 127.75; red 255*255 / 511 = 127.25.
    EXPECT_EQ((std::array<int, 4>{out.p8[0].alpha, out.p8[0].red, out.p8[0].green, out.p8[0].blue}),
              (std::array<int, 4>{128, 127, 0, 128}));
    EXPECT_EQ((std::array<int, 4>{out.p8[1].alpha, out.p8[1].red, out.p8[1].green, out.p8[1].blue}),
              (std::array<int, 4>{255, 11, 21, 31}));  // halves round up
    EXPECT_EQ((std::array<int, 4>{out.p8[2].alpha, out.p8[2].red}), (std::array<int, 4>{0, 0}));
    EXPECT_EQ((std::array<int, 4>{out.p8[3].alpha, out.p8[3].red, out.p8[3].green, out.p8[3].blue}),
              (std::array<int, 4>{7, 1, 2, 3}));
    const Image same = Downscale(image, 1, 1);
    EXPECT_EQ(std::memcmp(same.p8.data(), image.p8.data(), image.Bytes()), 0);
}

// ---- the server over HTTP -------------------------------------------------------

class Workspace {
public:
    Workspace() {
        char name[] = "/tmp/raycurtain-preview-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~Workspace() { fs::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Opaque, with detail for the rays to smear.
Image Picture(int32_t w, int32_t h, int seed) {
    Image image = Image::Make(w, h, 8);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            image.p8[static_cast<size_t>(y * w + x)] =
                Pixel8{255, static_cast<uint8_t>(x * 255 / (w - 1)), static_cast<uint8_t>((y * 7 + seed * 50) % 256),
                       static_cast<uint8_t>(((x / 5 + y / 5 + seed) % 2) * 200 + 30)};
        }
    }
    return image;
}

std::string ToRgba(const Image& image) {
    std::string bytes;
    for (const Pixel8& p : image.p8) bytes += {static_cast<char>(p.red), static_cast<char>(p.green),
                                               static_cast<char>(p.blue), static_cast<char>(p.alpha)};
    return bytes;
}

int RunTool(const std::string& args) {
    const int status = std::system(("'" RAYCURTAIN_EXE "' " + args + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class ServerTest : public ::testing::Test {
protected:
    static constexpr int32_t kWidth = 61, kHeight = 47;  // odd: partial boxes at half size

    static void SetUpTestSuite() {
        work = new Workspace;
        WriteImage(*work / "a.png", Picture(kWidth, kHeight, 0));
        WriteImage(*work / "b.png", Picture(kWidth, kHeight, 1));
        module = new standin::Module(standin::Module::Load(ResolveModulePath("")));
    }
    static void TearDownTestSuite() {
        delete module;
        delete work;
    }

    void Start(bool withB) {
        session = std::make_unique<Session>(*module, SessionInputs{*work / "a.png", withB ? *work / "b.png" : "", "", 2});
        server = std::make_unique<Server>(*session);
        port = server->Bind("127.0.0.1", 0);
        thread = std::thread([this] { server->Serve(); });
    }
    void TearDown() override {
        if (server) server->Stop();
        if (thread.joinable()) thread.join();
    }
    httplib::Client Client() const { return httplib::Client("127.0.0.1", port); }

    static inline Workspace* work = nullptr;
    static inline standin::Module* module = nullptr;
    std::unique_ptr<Session> session;
    std::unique_ptr<Server> server;
    std::thread thread;
    int port = 0;
};

TEST_F(ServerTest, ServesItsOwnAssetsAndNothingElse) {
    Start(false);
    httplib::Client client = Client();
    for (const char* path : {"/", "/index.html", "/preview.js", "/preview.css"}) {
        const auto res = client.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 200) << path;
        EXPECT_FALSE(res->body.empty()) << path;
    }
    EXPECT_EQ(client.Get("/")->get_header_value("Content-Type"), "text/html; charset=utf-8");
    // Paths that would leave a served folder, if there were one.
    for (const char* path : {"/../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd", "/etc/passwd",
                             "/index.html/../../etc/passwd", "//etc/passwd", "/assets/index.html",
                             "/CMakeLists.txt", "/preview.js.bak", "/api/frame"}) {
        const auto res = client.Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 404) << path;
        EXPECT_EQ(res->body.find("root:"), std::string::npos) << path;
    }
    const auto post = client.Post("/api/frame.rgba", std::string(100, 'x'), "text/plain");
    ASSERT_TRUE(post);
    EXPECT_GE(post->status, 400);
    const auto longUri = client.Get("/api/frame.rgba?completion=" + std::string(20000, '1'));
    ASSERT_TRUE(longUri);
    EXPECT_GE(longUri->status, 400);
}

TEST_F(ServerTest, RefusesWhatTheCommandLineRefusesWithAMessage) {
    Start(true);
    httplib::Client client = Client();
    const std::pair<std::string, std::string> cases[] = {
        {"completion=140", "completion: 140 is outside the valid range 0 to 100"},
        {"completion=abc", "completion: 'abc' is not a number"},
        {"completion=nan", "completion: 'nan' is not a number"},
        {"completion=40@0,50@10", "completion: one value: the preview shows one frame, not keyframes"},
        {"completion=4&completion=5", "completion: given twice"},
        {"shape=hexagon", "shape: unknown choice 'hexagon'"},
        {"center=12", "center: '12' is not a point X,Y in layer pixels"},
        {"center=1e9,0", "center: '1e9,0' lies outside -32767 to 32767 pixels"},
        {"color=GG0000", "color: 'GG0000' is not a colour"},
        {"color-from-source=maybe", "color-from-source: 'maybe' is not on or off"},
        {"depth=12", "depth: '12' is not 8 or 16"},
        {"quality=best", "quality: 'best' is not high or draft"},
        {"downsample=0", "downsample: factors run from 1 to 64"},
        {"downsample=2,x", "downsample: '2,x' is not a factor N or NX,NY"},
        {"nosuch=1", "nosuch: no such parameter or setting"},
        {"%FF%FE=1", "no such parameter or setting"},
    };
    for (const char* endpoint : {"/api/frame.rgba?", "/api/frame.png?", "/api/state?"}) {
        for (const auto& [query, message] : cases) {
            const auto res = client.Get(endpoint + query);
            ASSERT_TRUE(res) << query;
            EXPECT_EQ(res->status, 400) << endpoint << query;
            EXPECT_NE(res->body.find(message), std::string::npos) << query << " gave " << res->body;
            EXPECT_EQ(std::count(res->body.begin(), res->body.end(), '\n'), 1) << query;
        }
    }
    // The server still renders afterwards.
    const auto good = client.Get("/api/frame.rgba?completion=40");
    ASSERT_TRUE(good);
    EXPECT_EQ(good->status, 200);
}

TEST_F(ServerTest, FramesEqualTheFilesOfTheRenderCommand) {
    Start(false);
    httplib::Client client = Client();
    struct Case {
        std::string query, options;
    };
    const Case cases[] = {
        {"completion=40", "--completion 40"},
        {"completion=65&shape=Square&direction=30&center=10,12", "--completion 65 --shape square --direction 30 --center 10,12"},
        {"completion=45&center=25%25,75%25", "--completion 45 --center 25%,75%"},
        {"completion=30&shape=Doors&reverse-transition=on&quality=draft", "--completion 30 --shape doors --reverse-transition --quality draft"},
        {"completion=55&color-from-source=on&intensity=250", "--completion 55 --color-from-source --intensity 250"},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string name = std::to_string(n++);
        const auto rgba = client.Get("/api/frame.rgba?" + c.query);
        const auto png = client.Get("/api/frame.png?" + c.query);
        ASSERT_TRUE(rgba && png) << c.query;
        ASSERT_EQ(rgba->status, 200) << rgba->body;
        ASSERT_EQ(png->status, 200) << png->body;
        EXPECT_EQ(rgba->get_header_value("X-Frame-Width"), std::to_string(kWidth));
        const std::string file = *work / ("render" + name + ".png");
        ASSERT_EQ(RunTool("render -q -i '" + *work / "a.png" + "' -o '" + file + "' " + c.options), 0) << c.options;
        const std::string expected = ToRgba(ReadImage(file));
        EXPECT_TRUE(rgba->body == expected) << c.query;
        {
            std::ofstream(*work / ("served" + name + ".png"), std::ios::binary) << png->body;
        }
        EXPECT_TRUE(ToRgba(ReadImage(*work / ("served" + name + ".png"))) == expected) << c.query;
        // The copied command says the same.
        const auto state = client.Get("/api/state?" + c.query);
        ASSERT_TRUE(state);
        EXPECT_NE(state->body.find("raycurtain render -i "), std::string::npos) << state->body;
    }
    // 16 bits: the PNG keeps them, the page's bytes are rounded to 8.
    {
        const std::string query = "completion=35&shape=Round&depth=16&center=40,9";
        const auto rgba = client.Get("/api/frame.rgba?" + query);
        const auto png = client.Get("/api/frame.png?" + query);
        ASSERT_TRUE(rgba && png && rgba->status == 200 && png->status == 200);
        const std::string file = *work / "render16.png";
        ASSERT_EQ(RunTool("render -q -i '" + *work / "a.png" + "' -o '" + file +
                          "' --depth 16 --completion 35 --shape round --center 40,9"),
                  0);
        const Image expected = ReadImage(file);
        ASSERT_EQ(expected.bits, 16);
        std::ofstream(*work / "served16.png", std::ios::binary) << png->body;
        const Image served = ReadImage(*work / "served16.png");
        ASSERT_EQ(served.bits, 16);
        EXPECT_TRUE(std::memcmp(served.p16.data(), expected.p16.data(), expected.Bytes()) == 0);
        EXPECT_TRUE(rgba->body == ToRgba(ConvertDepth(expected, 8)));
    }
    // At half resolution the layer is the downscaled picture, rounded up.
    const auto half = client.Get("/api/frame.rgba?completion=40&downsample=2");
    ASSERT_TRUE(half);
    EXPECT_EQ(half->get_header_value("X-Frame-Width"), std::to_string((kWidth + 1) / 2));
    EXPECT_EQ(half->get_header_value("X-Frame-Height"), std::to_string((kHeight + 1) / 2));
    EXPECT_EQ(half->body.size(), static_cast<size_t>((kWidth + 1) / 2 * ((kHeight + 1) / 2) * 4));
}

TEST_F(ServerTest, InterfaceStateIsWhatTheModuleReports) {
    Start(true);
    httplib::Client client = Client();
    const auto off = client.Get("/api/state");
    const auto on = client.Get("/api/state?color-from-source=on");
    ASSERT_TRUE(off && on);
    EXPECT_NE(off->body.find("\"color\":true"), std::string::npos) << off->body;
    EXPECT_NE(on->body.find("\"color\":false"), std::string::npos) << on->body;
    // The same rule seen through the stand-in host directly.
    standin::Host host(1);
    standin::Effect effect(host, *module);
    effect.SetCheckbox(effect.FindParam("Color from Source")->index, true);
    EXPECT_FALSE(effect.FindParam("Color")->enabled);
}

TEST_F(ServerTest, TwoClientsAtOnceEachGetTheirOwnFrame) {
    Start(true);
    std::map<int, std::string> expected;
    {
        httplib::Client client = Client();
        for (int c = 0; c <= 100; c += 20) {
            const auto res = client.Get("/api/frame.rgba?completion=" + std::to_string(c) + "&shape=Square");
            ASSERT_TRUE(res && res->status == 200);
            expected[c] = res->body;
        }
    }
    ASSERT_NE(expected[20], expected[40]);
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> tabs;
    for (int t = 0; t < 4; ++t) {
        tabs.emplace_back([&, t] {
            httplib::Client client = Client();
            for (int i = 0; i < 12; ++i) {
                const int c = ((t + i) % 6) * 20;
                // Other settings interleave with these; none may leak into them.
                const std::string other = (t % 2 == 0) ? "" : "&direction=45&intensity=30";
                const auto res =
                    client.Get("/api/frame.rgba?completion=" + std::to_string(c) + "&shape=Square" + other);
                if (!res || res->status != 200) {
                    ++failed;
                } else if (other.empty() && res->body != expected[c]) {
                    ++wrong;
                }
            }
        });
    }
    for (std::thread& t : tabs) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
