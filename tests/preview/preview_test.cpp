// The preview server: its arithmetic (transition frames, shell words, the
// downscaled layer), then the server itself over real HTTP with the real
// module: what it serves, what it refuses, frames against the render
// command's files, and several clients at once.
#include "common/error.h"
#include "edit/effect_options.h"
#include "edit/keyframes.h"
#include "media/image_io.h"
#include "media/resample.h"
#include "preview/access.h"
#include "preview/server.h"
#include "preview/session.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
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
    // The expected count is the smallest in which some frame lands on the value, with frame f of n
    // standing at f / (n - 1). 25 is 1/4, so 5 frames; 37.5 is 3/8, so 9; 12.25 is 49/400, so 401;
    // 33.3 is 333/1000, which just fits the limit of 1001.
    const Case cases[] = {{0, 2}, {100, 2}, {50, 3}, {25, 5}, {40, 6}, {37, 101}, {37.5, 9},
                          {33.3, 1001}, {0.1, 1001}, {99.9, 1001}, {12.25, 401}};
    for (const Case& c : cases) {
        const TransitionFrame f = TransitionFrameFor(c.completion, 1001);
        EXPECT_TRUE(f.exact) << c.completion;
        EXPECT_EQ(f.frames, c.frames) << c.completion;
        // What the transition command computes for that frame.
        EXPECT_EQ(CompletionAt(f.frame, f.frames, Easing::Linear), c.completion) << c.completion;
    }
    // Steps through 0.0 to 100.0 in tenths. Any such value is a whole number of thousandths of the
    // range, so 1001 frames can hit it. The value goes through text because that is how it arrives
    // from a page or a command line.
    for (int tenths = 0; tenths <= 1000; ++tenths) {
        const double c = std::stod(std::to_string(tenths / 10) + "." + std::to_string(tenths % 10));
        const TransitionFrame f = TransitionFrameFor(c, 1001);
        // ASSERT rather than EXPECT, so a broken formula reports its first value and not up to
        // 1001 of them.
        ASSERT_TRUE(f.exact && CompletionAt(f.frame, f.frames, Easing::Linear) == c) << c;
    }
}

TEST(TransitionFrame, BeyondTheFrameLimitTakesTheNearest) {
    // 12.345 is 2469/20000 and would need 20001 frames. Within 1001 frames the ideal position is
    // 0.12345 * 1000 = 123.45, so frame 123 is the nearest and exact must be false.
    const TransitionFrame f = TransitionFrameFor(12.345, 1001);
    EXPECT_FALSE(f.exact);
    EXPECT_EQ(f.frames, 1001);
    EXPECT_EQ(f.frame, 123);
}

TEST(ShellQuote, QuotesOnlyWhatTheShellWouldChange) {
    // Inside single quotes the shell changes nothing, so the only character needing care is the
    // quote itself: it closes the quoting, adds an escaped quote and opens it again. The first row
    // has no character the shell would change and must stay bare. An empty word needs its pair of
    // quotes to remain an argument.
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
        // printf %s prints its argument without a newline, so the bytes read back can be compared
        // with the word directly.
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
    // Pixels are indexed y * 3 + x and written alpha, red, green, blue. With factors of 2 the
    // boxes hold indices 0, 1, 3, 4, then 2, 5, then 6, 7, and last 8 alone.
    Image image = Image::Make(3, 3, 8);
    // Box (0,0)-(1,1): an opaque red pixel, a transparent green one and two
    // half-transparent blue ones; the right column and bottom row are
    // partial boxes.
    image.p8[0] = {255, 255, 0, 0};
    // Full green under zero alpha: if colours were averaged without their weight, this pixel would
    // show up as green in the first output pixel, where 0 is expected.
    image.p8[1] = {0, 0, 255, 0};
    image.p8[3] = {128, 0, 0, 255};
    image.p8[4] = {128, 0, 0, 255};
    image.p8[2] = {255, 10, 20, 30};
    image.p8[5] = {255, 11, 21, 31};
    // A box with no alpha at all: the weights sum to zero, so the colour cannot be found by
    // dividing by them. The result is expected to be fully transparent with red 0, not the stored
    // 9.
    image.p8[6] = {0, 9, 9, 9};
    image.p8[7] = {0, 9, 9, 9};
    image.p8[8] = {7, 1, 2, 3};
    const Image out = Downscale(image, 2, 2);
    ASSERT_EQ(out.width, 2);
    ASSERT_EQ(out.height, 2);
    // alpha (255 + 0 + 128 + 128) / 4 = 127.75; red 255*255 / 511 = 127.25.
    EXPECT_EQ((std::array<int, 4>{out.p8[0].alpha, out.p8[0].red, out.p8[0].green, out.p8[0].blue}),
              (std::array<int, 4>{128, 127, 0, 128}));
    // Both pixels are opaque, so this is a plain mean over the two that exist: 10.5, 20.5 and 30.5
    // become 11, 21 and 31. Dividing by a full box of four would halve the values.
    EXPECT_EQ((std::array<int, 4>{out.p8[1].alpha, out.p8[1].red, out.p8[1].green, out.p8[1].blue}),
              (std::array<int, 4>{255, 11, 21, 31}));  // halves round up
    EXPECT_EQ((std::array<int, 4>{out.p8[2].alpha, out.p8[2].red}), (std::array<int, 4>{0, 0}));
    EXPECT_EQ((std::array<int, 4>{out.p8[3].alpha, out.p8[3].red, out.p8[3].green, out.p8[3].blue}),
              (std::array<int, 4>{7, 1, 2, 3}));
    // Factors of 1 must give the input back byte for byte, including the colour under transparent
    // pixels, which the averaging above discards.
    const Image same = Downscale(image, 1, 1);
    EXPECT_EQ(std::memcmp(same.p8.data(), image.p8.data(), image.Bytes()), 0);
}

// ---- the server over HTTP -------------------------------------------------------

class Workspace {
public:
    // mkdtemp writes the unique suffix over the X characters, so the name has to be a writable
    // array and not a pointer to a literal.
    Workspace() {
        char name[] = "/tmp/raycurtain-preview-XXXXXX";
        path_ = mkdtemp(name);
    }
    // Removes the directory with everything the tests wrote into it, so a Workspace has to outlive
    // whatever still reads its files.
    ~Workspace() { fs::remove_all(path_); }
    // The slash binds tighter than plus, so an expression such as *work / "a.png" + "' -o '"
    // builds the path first and then appends the rest of the command.
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Opaque, with detail for the rays to smear.
Image Picture(int32_t w, int32_t h, int seed) {
    Image image = Image::Make(w, h, 8);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // Red ramps across the width, green depends on the row and the seed, and blue is a
            // checkerboard of 5-pixel squares at 30 or 230. At width 61, x = 30 gives red 30 * 255
            // / 60 = 127. The width must be at least 2 because of the division by w - 1. Different
            // seeds give the tests distinguishable pictures.
            image.p8[static_cast<size_t>(y * w + x)] =
                Pixel8{255, static_cast<uint8_t>(x * 255 / (w - 1)), static_cast<uint8_t>((y * 7 + seed * 50) % 256),
                       static_cast<uint8_t>(((x / 5 + y / 5 + seed) % 2) * 200 + 30)};
        }
    }
    return image;
}

// Reorders pixels into the byte order of a frame.rgba response. It reads only the 8-bit pixels, so
// a 16-bit image has to go through ConvertDepth first.
std::string ToRgba(const Image& image) {
    std::string bytes;
    for (const Pixel8& p : image.p8) bytes += {static_cast<char>(p.red), static_cast<char>(p.green),
                                               static_cast<char>(p.blue), static_cast<char>(p.alpha)};
    return bytes;
}

// Runs the command line tool through the shell, so callers must quote paths inside args
// themselves. Returns the tool's exit code, or -1 when it did not exit normally, such as when a
// signal ended it. Error output is dropped, so a failing test shows the code but not the message.
int RunTool(const std::string& args) {
    const int status = std::system(("'" RAYCURTAIN_EXE "' " + args + " 2>/dev/null").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs a real server on a background thread for one test at a time. The picture files and the
// loaded module are shared by the whole suite, while session, server, thread and port belong to a
// single test. Start or StartWith has to come before Client, which needs the port.
class ServerTest : public ::testing::Test {
protected:
    // At half size these become 31 by 24, with a last column and a last row that cover only one
    // source pixel in that direction.
    static constexpr int32_t kWidth = 61, kHeight = 47;  // odd: partial boxes at half size

    // Done once for the suite, so tests must treat a.png, b.png and the module as read-only; files
    // a test adds need names of their own.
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

    // Starts with the small shared pictures. Without B the path stays empty, and the session works
    // on A alone, as the render command does.
    void Start(bool withB, ConnectionLimits limits = {}, uint64_t maxMemory = 0) {
        SessionInputs inputs;
        inputs.a = *work / "a.png";
        inputs.b = withB ? *work / "b.png" : "";
        inputs.threads = 2;
        inputs.maxMemory = maxMemory;
        StartWith(std::move(inputs), limits);
    }
    // To start again within one test, call TearDown first: assigning to a std::thread that is
    // still joinable terminates the process, and the old server would still be running on a
    // session that is replaced here.
    void StartWith(SessionInputs inputs, ConnectionLimits limits = {}) {
        session = std::make_unique<Session>(*module, std::move(inputs));
        server = std::make_unique<Server>(*session, kToken, limits);
        // Port 0 lets the system choose a free one, so parallel test runs do not collide. Binding
        // happens before the thread starts, so port is already set when the test builds its first
        // client.
        port = server->Bind("127.0.0.1", 0);
        thread = std::thread([this] { server->Serve(); });
    }
    // Stop makes Serve return so that the join can finish. Both checks are needed: some tests use
    // the fixture without starting a server, and one calls this itself between two servers.
    void TearDown() override {
        if (server) server->Stop();
        if (thread.joinable()) thread.join();
    }
    // A client as the page is one: with the token.
    httplib::Client Client() const {
        // The token goes into the default headers, so it accompanies every request of this client.
        // Tests about refusals build a bare httplib::Client instead.
        httplib::Client client("127.0.0.1", port);
        client.set_default_headers({{kTokenHeader, kToken}});
        return client;
    }

    static inline const std::string kToken = "0123456789abcdef0123456789abcdef";
    static inline Workspace* work = nullptr;
    static inline standin::Module* module = nullptr;
    // The server is built on the session and declared after it, so it is destroyed first.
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
        // The password file contains a "root:" entry, so this also catches a response that carries
        // its content under a 404 status.
        EXPECT_EQ(res->body.find("root:"), std::string::npos) << path;
    }
    const auto post = client.Post("/api/frame.rgba", std::string(100, 'x'), "text/plain");
    ASSERT_TRUE(post);
    EXPECT_GE(post->status, 400);
    // A request line of over 20000 characters. As with the POST above, any error status will do;
    // what matters is that an answer comes back at all.
    const auto longUri = client.Get("/api/frame.rgba?completion=" + std::string(20000, '1'));
    ASSERT_TRUE(longUri);
    EXPECT_GE(longUri->status, 400);
}

TEST_F(ServerTest, RefusesWhatTheCommandLineRefusesWithAMessage) {
    Start(true);
    httplib::Client client = Client();
    // The second string need only occur somewhere in the response body. In the last row the name
    // decodes to bytes that are not valid UTF-8, so the expected text leaves the name out.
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
    // The two frame endpoints and the state endpoint must refuse the same input with the same
    // words, so the whole table runs against all three.
    for (const char* endpoint : {"/api/frame.rgba?", "/api/frame.png?", "/api/state?"}) {
        for (const auto& [query, message] : cases) {
            const auto res = client.Get(endpoint + query);
            ASSERT_TRUE(res) << query;
            EXPECT_EQ(res->status, 400) << endpoint << query;
            EXPECT_NE(res->body.find(message), std::string::npos) << query << " gave " << res->body;
            // Exactly one newline means the message is a single line, whatever the query
            // contained.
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
        // The same settings in two spellings: as a page's query and as options of the render
        // command.
        std::string query, options;
    };
    // In a query %25 stands for a percent sign, so center=25%25,75%25 reaches the parser as
    // 25%,75%. Choice names differ in case between the two columns, and both spellings must select
    // the same choice.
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
        // The exit code is asserted before the file is read, so a failed render shows up as such
        // and not as a missing or unreadable picture.
        ASSERT_EQ(RunTool("render -q -i '" + *work / "a.png" + "' -o '" + file + "' " + c.options), 0) << c.options;
        const std::string expected = ToRgba(ReadImage(file));
        EXPECT_TRUE(rgba->body == expected) << c.query;
        {
            // The stream is a temporary, destroyed at the end of this statement, which flushes and
            // closes the file before ReadImage opens it.
            std::ofstream(*work / ("served" + name + ".png"), std::ios::binary) << png->body;
        }
        // Compares decoded pixels and not the PNG files, since the same pixels can be encoded into
        // different bytes.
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
        // The depth is asserted on both images before their 16-bit pixels are compared; at another
        // depth that storage would not hold the picture.
        ASSERT_EQ(expected.bits, 16);
        std::ofstream(*work / "served16.png", std::ios::binary) << png->body;
        const Image served = ReadImage(*work / "served16.png");
        ASSERT_EQ(served.bits, 16);
        EXPECT_TRUE(std::memcmp(served.p16.data(), expected.p16.data(), expected.Bytes()) == 0);
        // Rounding the tool's 16-bit file to 8 bits must give the page's bytes, so the server's
        // reduction has to agree with ConvertDepth.
        EXPECT_TRUE(rgba->body == ToRgba(ConvertDepth(expected, 8)));
    }
    // At half resolution the layer is the downscaled picture, rounded up.
    const auto half = client.Get("/api/frame.rgba?completion=40&downsample=2");
    ASSERT_TRUE(half);
    EXPECT_EQ(half->get_header_value("X-Frame-Width"), std::to_string((kWidth + 1) / 2));
    EXPECT_EQ(half->get_header_value("X-Frame-Height"), std::to_string((kHeight + 1) / 2));
    // 31 * 24 pixels of 4 bytes, 2976 in all. Rounding down instead would give 30 by 23 and lose
    // the partial boxes at the edge.
    EXPECT_EQ(half->body.size(), static_cast<size_t>((kWidth + 1) / 2 * ((kHeight + 1) / 2) * 4));
}

TEST_F(ServerTest, InterfaceStateIsWhatTheModuleReports) {
    Start(true);
    httplib::Client client = Client();
    const auto off = client.Get("/api/state");
    const auto on = client.Get("/api/state?color-from-source=on");
    ASSERT_TRUE(off && on);
    // With the checkbox off the colour control is usable; switching it on makes the colour come
    // from the picture, and the state must report the control as disabled.
    EXPECT_NE(off->body.find("\"color\":true"), std::string::npos) << off->body;
    EXPECT_NE(on->body.find("\"color\":false"), std::string::npos) << on->body;
    // The same rule seen through the stand-in host directly.
    standin::Host host(1);
    standin::Effect effect(host, *module);
    // "Color" is looked up after the checkbox has been set, so the flag read is the one that holds
    // after the change.
    effect.SetCheckbox(effect.FindParam("Color from Source")->index, true);
    EXPECT_FALSE(effect.FindParam("Color")->enabled);
}

TEST_F(ServerTest, TwoClientsAtOnceEachGetTheirOwnFrame) {
    Start(true);
    std::map<int, std::string> expected;
    {
        httplib::Client client = Client();
        // The reference frames are fetched one after another by a single client, before any
        // parallel request, so nothing can have mixed into them.
        for (int c = 0; c <= 100; c += 20) {
            const auto res = client.Get("/api/frame.rgba?completion=" + std::to_string(c) + "&shape=Square");
            ASSERT_TRUE(res && res->status == 200);
            expected[c] = res->body;
        }
    }
    // Guards the comparison below: if different values gave the same frame, a mixed-up answer
    // would go unnoticed.
    ASSERT_NE(expected[20], expected[40]);
    std::atomic<int> wrong{0}, failed{0};
    std::vector<std::thread> tabs;
    for (int t = 0; t < 4; ++t) {
        tabs.emplace_back([&, t] {
            httplib::Client client = Client();
            for (int i = 0; i < 12; ++i) {
                // Threads are offset by one step, so in the same round they ask for different
                // values: with i = 4, thread 0 asks for 80, thread 1 for 100, thread 2 for 0 and
                // thread 3 for 20.
                const int c = ((t + i) % 6) * 20;
                // Other settings interleave with these; none may leak into them.
                const std::string other = (t % 2 == 0) ? "" : "&direction=45&intensity=30";
                const auto res =
                    client.Get("/api/frame.rgba?completion=" + std::to_string(c) + "&shape=Square" + other);
                // Odd threads are there to disturb; their frames have no reference, so only their
                // status is checked. Results go into atomic counters and are judged after the
                // join.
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

// ---- who may use it -------------------------------------------------------------

TEST_F(ServerTest, OnlyItsOwnAddressItsOwnPageAndTheTokenGetAnAnswer) {
    Start(true);
    const std::string own = "127.0.0.1:" + std::to_string(port);
    struct Case {
        const char* what;
        std::string path;
        httplib::Headers headers;
        int status;
    };
    const httplib::Headers token = {{kTokenHeader, kToken}};
    // Takes the headers by value and adds the right token, so in those refused rows the token
    // cannot be the cause and the other header must be.
    auto with = [&](httplib::Headers more) {
        more.emplace(kTokenHeader, kToken);
        return more;
    };
    // The wrong token differs from the right one only in its first character, at the same length;
    // the short one lacks that character and has 31. The page and its script must load without a
    // token, while the API rows require one.
    const Case cases[] = {
        {"the page itself", "/", {}, 200},
        {"an asset at localhost", "/preview.js", {{"Host", "localhost:" + std::to_string(port)}}, 200},
        {"a frame with the token", "/api/frame.rgba?completion=40", token, 200},
        {"the same from its own origin", "/api/state", with({{"Origin", "http://" + own}, {"Sec-Fetch-Site", "same-origin"}}), 200},
        {"a foreign host name (DNS rebinding)", "/", {{"Host", "attacker.example:" + std::to_string(port)}}, 403},
        {"a foreign host with the token", "/api/frame.rgba", with({{"Host", "attacker.example:" + std::to_string(port)}}), 403},
        {"another port", "/api/description", with({{"Host", "127.0.0.1:1"}}), 403},
        {"no token", "/api/frame.rgba?completion=40", {}, 403},
        {"no token for the description", "/api/description", {}, 403},
        {"a wrong token", "/api/state", {{kTokenHeader, std::string(kToken).replace(0, 1, "f")}}, 403},
        {"a token one character short", "/api/state", {{kTokenHeader, kToken.substr(1)}}, 403},
        {"another origin, with the token", "/api/frame.rgba", with({{"Origin", "http://attacker.example"}}), 403},
        {"an <img> on another site", "/api/frame.png", with({{"Sec-Fetch-Site", "cross-site"}}), 403},
        {"a page of another port", "/api/state", with({{"Origin", "http://127.0.0.1:1"}}), 403},
    };
    // A client without default headers, so each row alone decides which token is sent, if any.
    httplib::Client client("127.0.0.1", port);
    for (const Case& c : cases) {
        const auto res = client.Get(c.path, c.headers);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
        if (c.status == 403) {
            // A refusal must not reveal what the caller lacks: neither the token nor the path of
            // the opened file may appear in it.
            EXPECT_EQ(res->body.find("token="), std::string::npos) << c.what;
            EXPECT_EQ(res->body.find(*work / "a.png"), std::string::npos) << "no path leaks: " << c.what;
        }
        // Another site may not embed or read anything of it.
        EXPECT_EQ(res->get_header_value("Cross-Origin-Resource-Policy"), "same-origin") << c.what;
    }
}

TEST(AccessPolicy, EveryNetworkTakesAddressesButNoOtherNames) {
    const AccessPolicy any = PolicyFor("0.0.0.0", 8765, "t");
    // Refusal returns the reason as text, and an empty string means the request is accepted. The
    // first field is the Host header, and the token passed here is the right one, so the host
    // alone decides.
    EXPECT_EQ(Refusal(any, {"192.168.1.20:8765", "", "", "t", true}), "");
    EXPECT_EQ(Refusal(any, {"[fe80::1]:8765", "", "", "t", true}), "");
    EXPECT_EQ(Refusal(any, {"LOCALHOST:8765", "", "", "t", true}), "");
    // The port is right here and only the name is at fault; in the next check the address is fine
    // and only the port is wrong.
    EXPECT_NE(Refusal(any, {"rebind.attacker.example:8765", "", "", "t", true}), "");
    EXPECT_NE(Refusal(any, {"192.168.1.20:8766", "", "", "t", true}), "");
    const AccessPolicy six = PolicyFor("::1", 80, "t");
    // Browsers leave out port 80 in the Host header of an http address, so a bare [::1] must match
    // a server on port 80.
    EXPECT_EQ(Refusal(six, {"[::1]", "", "", "t", true}), "");
    EXPECT_NE(Refusal(six, {"127.0.0.1", "", "", "t", true}), "");
    // A missing host is refused too, even with the right token.
    EXPECT_NE(Refusal(six, {"", "", "", "t", true}), "");
    EXPECT_TRUE(IsWildcard("::") && IsWildcard("0.0.0.0") && !IsWildcard("127.0.0.1"));
    const std::string token = NewToken();
    EXPECT_EQ(token.size(), 32u);
    // Two calls in a row must differ, which a fixed or once-seeded value would fail.
    EXPECT_NE(token, NewToken());
    EXPECT_NO_THROW(CheckToken(token));
    // CheckToken must throw ToolError for an empty token, a short one, one with spaces and one
    // with a semicolon, while a generated token passes.
    for (const char* weak : {"", "short", "has spaces in it ok", "0123456789abcde;"}) EXPECT_THROW(CheckToken(weak), ToolError) << weak;
}

// ---- slow and many clients --------------------------------------------------------

// A TCP connection to the server from the loopback address `from` (any of
// 127.0.0.0/8 is this machine).
int Connect(int port, const char* from) {
    // Returns a connected descriptor that the caller must close, or -1. The source port stays 0,
    // so the system picks one and many connections can share an address.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in source{};
    source.sin_family = AF_INET;
    inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &target.sin_addr);
    // Binding before connecting is what fixes the source address; the server counts connections by
    // it, so one machine can play several clients.
    if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// MSG_NOSIGNAL turns a write to a closed connection into a failed send; without it SIGPIPE would
// end the whole test process. The texts are short, so a partial send is simply treated as failure.
bool Send(int fd, const std::string& text) { return send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size()); }

// What the server sends until it closes, or until the timeout.
std::string ReadUntilClosed(int fd, int timeoutMs) {
    std::string got;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // The remaining time is worked out anew in each round, so the timeout bounds the whole
        // wait and a server sending little by little cannot extend it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // The marker lets callers tell a connection still open at the timeout from one the server
        // closed; whatever had arrived stands before it.
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return got + "<open>";
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        // Zero is an orderly close and a negative value a reset; for these tests both mean that
        // the server ended the connection.
        if (n <= 0) return got;
        got.append(buffer, static_cast<size_t>(n));
    }
}

// Slow clients trickle a request: one header line every interval.
class Trickle {
public:
    Trickle(int port, const char* from, int count, int intervalMs) {
        for (int i = 0; i < count; ++i) {
            const int fd = Connect(port, from);
            // Only the request line goes out. The empty line that ends the headers is not sent
            // here or by the thread, so the request stays incomplete. Connections that fail are
            // left out, which is why tests check connected() first.
            if (fd >= 0 && Send(fd, "GET /api/description HTTP/1.1\r\n")) fds_.push_back(fd);
        }
        // The thread starts once the list of descriptors is complete, and the list is not changed
        // afterwards, so reading it needs no lock.
        thread_ = std::thread([this, intervalMs] {
            for (int line = 0; !stop_; ++line) {
                // The result is ignored on purpose: the server may have cut some connections, and
                // the others should go on trickling.
                for (const int fd : fds_) Send(fd, "X-Slow-" + std::to_string(line) + ": 1\r\n");
                // The pause is slept in slices of 10 ms, so the destructor waits for about one
                // slice and not for a whole interval of, say, 4 seconds.
                for (int t = 0; t < intervalMs / 10 && !stop_; ++t) std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    // The order matters: the thread has to be joined before the descriptors are closed, or it
    // could send on a number that the system has already given to another connection.
    ~Trickle() {
        stop_ = true;
        thread_.join();
        for (const int fd : fds_) close(fd);
    }
    size_t connected() const { return fds_.size(); }

private:
    std::vector<int> fds_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double MsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(ServerTest, EightSlowClientsNoLongerStopTheOthers) {
    Start(true);  // the limits it runs with
    // The attack that stopped it: eight connections sending a header line every 4 s.
    Trickle slow(port, "127.0.0.1", 8, 4000);
    ASSERT_EQ(slow.connected(), 8u);
    // Gives the server time to take up the slow connections, so that they are really being held
    // when the normal requests arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    httplib::Client client = Client();
    // Without a read timeout of its own choosing the test could wait much longer on a stuck
    // server; 5 seconds lets the request fail and the test report it.
    client.set_read_timeout(5, 0);
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const auto res = client.Get("/api/frame.rgba?completion=" + std::to_string(30 + i));
        ASSERT_TRUE(res) << "a normal request beside the slow clients";
        EXPECT_EQ(res->status, 200);
        EXPECT_LT(MsSince(start), 2000.0);
    }
}

TEST_F(ServerTest, ARequestMustArriveInTimeAndOneAddressHoldsFewConnections) {
    ConnectionLimits limits;
    // Four connections per address against twelve workers: one address at its limit still leaves
    // room for others.
    limits.perAddress = 4;
    limits.workers = 12;
    limits.requestSeconds = 1;
    Start(false, limits);
    {
        // A request that never ends is cut at its deadline.
        const int fd = Connect(port, "127.0.0.1");
        ASSERT_GE(fd, 0);
        const auto start = std::chrono::steady_clock::now();
        std::atomic<bool> stop{false};
        // A header line every 150 ms keeps the connection from ever being idle, so a timeout
        // between reads would not end it. Only a deadline counted over the whole request does.
        std::thread trickle([&] {
            Send(fd, "GET / HTTP/1.1\r\n");
            // Ends by itself when Send fails after the server's cut, or through the flag if the
            // connection is still open when the reading below gives up.
            for (int i = 0; !stop && Send(fd, "X: 1\r\n"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(150));
        });
        const std::string answer = ReadUntilClosed(fd, 4000);
        // The sender is stopped and joined before the descriptor is closed, for the same reason as
        // in Trickle.
        stop = true;
        trickle.join();
        close(fd);
        EXPECT_EQ(answer.find("<open>"), std::string::npos) << "still open after 4 s: " << answer.substr(0, 400);
        // The deadline is 1 second; the remainder up to 2.5 is slack for a busy machine.
        EXPECT_LT(MsSince(start), 2500.0);
    }
    // A flood from one address: beyond its share it gets 503 at once, and
    // a client elsewhere is served all the while. (Its connections are not
    // cut during the test, so that its share stays taken.)
    TearDown();
    limits.requestSeconds = 30;
    Start(false, limits);
    Trickle flood(port, "127.0.0.2", 30, 300);
    // The system completes a connection before the server decides about it, so all 30 count as
    // connected although only 4 fit the share.
    ASSERT_EQ(flood.connected(), 30u);
    const int extra = Connect(port, "127.0.0.2");
    ASSERT_GE(extra, 0);
    // Nothing is sent on this connection: the refusal has to come without the server waiting for a
    // request.
    const std::string refused = ReadUntilClosed(extra, 2000);
    close(extra);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused;
    EXPECT_NE(refused.find("too many from your address"), std::string::npos);
    httplib::Client client = Client();
    const auto start = std::chrono::steady_clock::now();
    const auto res = client.Get("/api/frame.rgba?completion=60");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_LT(MsSince(start), 2000.0);
}

// ---- memory -------------------------------------------------------------------------

// What the budget holds once no request is in flight: a response's bytes
// are given back when the server has sent them, a moment after the client
// has them.
uint64_t Settled(const MemoryBudget& budget) {
    // Samples every 20 ms until two readings in a row agree, and returns the last one after about
    // 2 seconds if they do not. It must only be called when the test has no request running.
    uint64_t before = budget.used();
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const uint64_t now = budget.used();
        if (now == before) return now;
        before = now;
    }
    return before;
}

TEST_F(ServerTest, FramesInFlightAreCountedAndBeyondTheLimitGet503) {
    Start(true);
    httplib::Client client = Client();
    // A first request brings in whatever the session keeps for such frames, so that steady already
    // includes it and the final comparison is fair.
    ASSERT_EQ(client.Get("/api/frame.png?completion=20&depth=16")->status, 200);
    MemoryBudget& budget = session->budget();
    const uint64_t steady = Settled(budget);
    // Frames of other requests in flight, all but a little of the limit.
    const uint64_t need = session->RequestBytes(session->Parse({{"completion", "20"}, {"depth", "16"}}), true);
    // Leaves exactly half a frame's need free. With a limit of 100, 20 in steady use and a need of
    // 10, it takes 75 and leaves 5, so the next frame cannot fit.
    ASSERT_TRUE(budget.TryTake(budget.limit() - steady - need / 2));
    const auto full = client.Get("/api/frame.png?completion=20&depth=16");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->status, 503);
    EXPECT_NE(full->body.find("memory: this frame needs about"), std::string::npos) << full->body;
    EXPECT_EQ(full->get_header_value("Retry-After"), "1");
    // Has to be the same amount as was taken above, or the last comparison with steady would fail
    // for a reason of the test's own making.
    budget.Give(budget.limit() - steady - need / 2);
    EXPECT_EQ(client.Get("/api/frame.png?completion=20&depth=16")->status, 200);
    EXPECT_EQ(Settled(budget), steady) << "every request gave back what it took";
}

TEST_F(ServerTest, ParallelDeepFramesStayWithinMaxMemory) {
    constexpr int32_t w = 900, h = 700;
    WriteImage(*work / "big_a.png", Picture(w, h, 2));
    WriteImage(*work / "big_b.png", Picture(w, h, 3));
    // The values are given in the order of the struct's fields, so a field added in the middle of
    // SessionInputs shifts them. The last one is maxMemory, which is set properly below.
    SessionInputs inputs{*work / "big_a.png", *work / "big_b.png", {}, Easing::Linear, {}, "", 2, 0};
    uint64_t need = 0;
    {
        // A throwaway session only to ask what a frame costs; its scope ends before the real one
        // starts, so the two do not exist together.
        const Session probe(*module, inputs);
        need = probe.RequestBytes(probe.Parse({{"depth", "16"}}), true);
    }
    // Room for the pictures, their prepared copies and one and a half frames in flight.
    inputs.maxMemory = 2 * uint64_t{w} * h * 4 + 2 * uint64_t{w} * h * 8 + need * 3 / 2;
    // For 630,000 pixels per picture the fixed part is 5,040,000 + 10,080,000 = 15,120,000 bytes.
    // The extra one and a half frames let one request run but not two at once. StartWith receives
    // a copy, so inputs.maxMemory can still be read at the end.
    StartWith(inputs);
    std::atomic<int> ok{0}, busy{0}, other{0};
    std::atomic<uint64_t> peak{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < 16; ++i) {
        clients.emplace_back([&, i] {
            httplib::Client client = Client();
            const auto res = client.Get("/api/frame.png?depth=16&completion=" + std::to_string(10 + i));
            const uint64_t used = session->budget().used();
            // Raises peak to used unless it is already as high. A failed exchange loads the
            // current value into seen, so the test is repeated against what another thread has
            // just stored.
            for (uint64_t seen = peak; used > seen && !peak.compare_exchange_weak(seen, used);) {}
            if (!res) {
                ++other;
            } else if (res->status == 200) {
                ++ok;
            } else if (res->status == 503 && res->body.find("memory:") != std::string::npos) {
                // A 503 counts as busy only with the memory message; one caused by the connection
                // limits lands in other and fails the test.
                ++busy;
            } else {
                ++other;
            }
        });
    }
    for (std::thread& t : clients) t.join();
    EXPECT_EQ(other.load(), 0);
    // Both outcomes are required: at least one frame must get through, and at least one must be
    // turned away, or the limit was not put to the test.
    EXPECT_GE(ok.load(), 1);
    EXPECT_GE(busy.load(), 1) << "sixteen 16-bit frames at once do not fit";
    EXPECT_LE(peak.load(), inputs.maxMemory);
}

TEST_F(ServerTest, APreviewWhoseOneFrameDoesNotFitIsRefusedAtStart) {
    // 4096 bytes cannot hold even one 8-bit frame, which takes 61 * 47 * 4 = 11,468.
    SessionInputs inputs{*work / "a.png", *work / "b.png", {}, Easing::Linear, {}, "", 2, 4096};
    try {
        // The constructor itself must throw, so that the user learns of it at start and not at the
        // first frame. Reaching the next line is the failure.
        const Session tooSmall(*module, inputs);
        FAIL() << "started with " << tooSmall.width() << "x" << tooSmall.height();
    } catch (const ToolError& e) {
        EXPECT_NE(std::string(e.reason()).find("more than --max-memory"), std::string::npos) << e.what();
    }
}

// ---- the kept instance ----------------------------------------------------------------

TEST_F(ServerTest, AKeptInstanceGivesANewInstancesFrameBitForBit) {
    Start(true);
    // Each setting after the one before, on one page's instance: values
    // changed, left out again (back to their defaults), a point set and
    // unset, other settings and depths between them.
    const Query sequence[] = {
        {{"completion", "40"}},
        {{"completion", "40"}, {"shape", "Square"}, {"direction", "30"}},
        {{"completion", "55"}, {"center", "10,12"}, {"intensity", "300"}},
        {{"completion", "55"}},
        {{"completion", "70"}, {"color-from-source", "on"}, {"reverse-transition", "on"}},
        {{"completion", "70"}, {"color", "FF00FF80"}},
        {{"completion", "25"}, {"quality", "draft"}, {"shape", "Doors"}},
        {{"completion", "25"}, {"downsample", "2"}, {"center", "25%,75%"}},
        {{"completion", "25"}, {"depth", "16"}},
        {{"completion", "90"}},
    };
    int reused = 0;
    for (const Query& query : sequence) {
        const FrameRequest request = session->Parse(query);
        // Both calls get the same parsed request; they differ only in that the first goes through
        // the instance belonging to "page-1", which still carries the previous settings.
        const RenderedFrame kept = session->Render(request, "page-1");
        const RenderedFrame fresh = session->RenderFresh(request);
        reused += kept.reused ? 1 : 0;
        // The sizes must agree before the comparison below, which reads the kept frame's byte
        // count from both buffers.
        ASSERT_EQ(kept.image.Bytes(), fresh.image.Bytes());
        const void* k = kept.image.bits == 16 ? static_cast<const void*>(kept.image.p16.data()) : kept.image.p8.data();
        const void* f = fresh.image.bits == 16 ? static_cast<const void*>(fresh.image.p16.data()) : fresh.image.p8.data();
        EXPECT_EQ(std::memcmp(k, f, kept.image.Bytes()), 0) << "after " << query.size() << " values: " << query.front().second;
    }
    // Of the ten requests the first needs a new instance, and so do the fourth and the ninth,
    // where center is left out after having been set. That leaves seven reuses. A lower count
    // would mean that instances are replaced without need, which the equal pixels alone would not
    // show.
    EXPECT_GE(reused, 7) << "the instance is kept except where a point goes back to unset";
    // Pages beyond the few kept make the oldest go.
    for (int i = 0; i < 6; ++i) session->Render(session->Parse({}), "page-x" + std::to_string(i));
    // Seven pages have rendered by now, "page-1" and six more, so this holds only while kPagesKept
    // is at most seven; a larger limit needs more pages in the loop above.
    EXPECT_EQ(session->pagesKept(), Session::kPagesKept);
}

// ---- clips on the timeline ---------------------------------------------------------------

TEST_F(ServerTest, TimelineFramesAreTheTransitionCommandsFrames) {
    // Every file gets its own seed, 10 to 15 for A and 20 to 25 for B, so using a neighbouring
    // frame or the wrong clip changes the pixels.
    for (int i = 0; i < 6; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "sa_%04d.png", i);
        WriteImage(*work / name, Picture(kWidth, kHeight, 10 + i));
        std::snprintf(name, sizeof name, "sb_%04d.png", i);
        WriteImage(*work / name, Picture(kWidth, kHeight, 20 + i));
    }
    SessionInputs inputs;
    inputs.a = *work / "sa_%04d.png";
    inputs.b = *work / "sb_%04d.png";
    // As the command line gives them: --frames 4 --edit overlap --easing ease-in.
    inputs.timing.frames = 4;
    inputs.timing.mode = EditMode::Overlap;
    inputs.easing = Easing::EaseIn;
    // Repeats the values set just above in the words of the command line. The copied command is
    // checked for them below, so the two have to be changed together.
    inputs.timingGiven = {{"frames", "4"}, {"edit", "overlap"}, {"easing", "ease-in"}};
    inputs.threads = 2;
    StartWith(inputs);
    ASSERT_TRUE(session->timeline());
    // Six frames of each clip sharing four in the overlap: 6 + 6 - 4 = 8.
    ASSERT_EQ(session->totalFrames(), 8);  // 2 of A, 4 of transition, 2 of B
    httplib::Client client = Client();
    // Backwards too: a clip is read again from its start.
    for (const int j : {0, 3, 7, 5, 2, 6, 1, 4}) {
        for (const char* scale : {"", "&downsample=2"}) {
            const std::string query = "frame=" + std::to_string(j) + "&shape=Round" + scale;
            const auto res = client.Get("/api/frame.rgba?" + query);
            ASSERT_TRUE(res && res->status == 200) << query << (res ? res->body : "");
            const std::string file = *work / ("t" + std::to_string(j) + ".png");
            // A page's half resolution corresponds to two options of the transition command
            // together, and the copied command must name both.
            const std::string proxy = *scale ? " --downsample 2 --proxy" : "";
            // The full and the half size run of a frame write to the same file, so the comparison
            // has to be made before the next round replaces it.
            ASSERT_EQ(RunTool("transition -q -y -a '" + inputs.a + "' -b '" + inputs.b +
                              "' --frames 4 --edit overlap --easing ease-in --shape round --frame " + std::to_string(j) +
                              " -o '" + file + "'" + proxy),
                      0);
            EXPECT_TRUE(res->body == ToRgba(ReadImage(file))) << query;
            const auto state = client.Get("/api/state?" + query);
            ASSERT_TRUE(state);
            // Checks one continuous piece of the command, so the order of the options counts as
            // well. The choice is written as the module names it, Round, although the tool also
            // takes round.
            EXPECT_NE(state->body.find("--frames 4 --edit overlap --easing ease-in --frame " + std::to_string(j) +
                                       " -o frame.png --shape Round" + proxy),
                      std::string::npos)
                << state->body;
        }
    }
    // The timeline sets "Completion": giving it, or a frame beyond the end, is refused.
    EXPECT_EQ(client.Get("/api/frame.rgba?completion=50")->status, 400);
    // Frames count from 0, so with eight of them 7 is the last and 8 the first beyond the end.
    EXPECT_EQ(client.Get("/api/frame.rgba?frame=8")->status, 400);
}

}  // namespace
