// What the tool does with hostile input, measured on the real executable:
// files built to make the image libraries allocate gigabytes (their peak
// resident memory read from the child's VmHWM while it runs), inputs that are
// not regular files, renders admitted at exactly their counted memory, and
// host settings and thread counts outside what the tool accepts.
#include "common/error.h"
#include "media/image.h"
#include "media/image_formats.h"
#include "media/image_io.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace raycurtain;

namespace {

struct ToolRun {
    int code = -1;    // exit code, or -1 when ended by a signal or the deadline
    int signal = 0;
    bool timedOut = false;
    std::string err;
    int64_t peakKiB = 0;  // the child's VmHWM, last seen before it exited
};

int64_t ReadHwmKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atoll(line.c_str() + 6);
    }
    return 0;
}

bool Sanitized() {
#ifdef ZT_SANITIZED
    return true;
#else
    return false;
#endif
}

class Workspace {
public:
    Workspace() {
        char name[] = "/tmp/raycurtain-limits-XXXXXX";
        path_ = mkdtemp(name);
    }
    ~Workspace() { fs::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Runs the tool in the workspace, sampling its VmHWM every millisecond
    // (the high-water mark only grows, so the last sample is its peak up to
    // then). Address space is capped at 8 GiB so that a regression fails the
    // test instead of the machine; a run past the deadline is killed.
    ToolRun Tool(const std::vector<std::string>& args, int deadlineSeconds = 60, bool oneCpu = false) const {
        const std::string errPath = path_ + "/.stderr";
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(path_.c_str()) != 0) _exit(126);
            // On one processor, as a busy machine or a container runs it.
            cpu_set_t cpus;
            if (oneCpu && sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
                size_t first = 0;
                while (first < CPU_SETSIZE && !CPU_ISSET(first, &cpus)) ++first;
                CPU_ZERO(&cpus);
                CPU_SET(first, &cpus);
                if (sched_setaffinity(0, sizeof cpus, &cpus) != 0) _exit(126);
            }
            // (Not under a sanitizer, which reserves terabytes of address space.)
            const rlimit cap{rlim_t{8} << 30, rlim_t{8} << 30};
            if (!Sanitized()) setrlimit(RLIMIT_AS, &cap);
            const int out = open("/dev/null", O_WRONLY);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0) _exit(126);
            dup2(out, 1);
            dup2(err, 2);
            std::vector<char*> argv;
            argv.push_back(const_cast<char*>(RAYCURTAIN_EXE));
            for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(RAYCURTAIN_EXE, argv.data());
            _exit(127);
        }
        ToolRun run;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(deadlineSeconds);
        int status = 0;
        for (;;) {
            run.peakKiB = std::max(run.peakKiB, ReadHwmKiB(pid));
            if (waitpid(pid, &status, WNOHANG) == pid) break;
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                run.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
        std::ifstream in(errPath);
        std::stringstream text;
        text << in.rdbuf();
        run.err = text.str();
        fs::remove(errPath);
        return run;
    }

    void Copy(const std::string& fixture, const std::string& name) const {
        fs::copy_file(std::string(ZT_TEST_DATA) + "/" + fixture, *this / name, fs::copy_options::overwrite_existing);
    }

private:
    std::string path_;
};


Image Gradient(int32_t w, int32_t h, int bits) {
    Image image = Image::Make(w, h, bits);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            const auto r = static_cast<uint8_t>(x * 255 / w), g = static_cast<uint8_t>(y * 255 / h);
            if (bits == 16) {
                image.p16[i] = Pixel16{32768, Work8To16(r), Work8To16(g), 9000};
            } else {
                image.p8[i] = Pixel8{255, r, g, 40};
            }
        }
    }
    return image;
}

// The tool's fixed footprint (code and libraries, about 130 MiB here),
// measured the same way on a 1x1 render.
int64_t BaselineKiB(const Workspace& ws) {
    WriteImage(ws / "dot.png", Gradient(1, 1, 8));
    const ToolRun run = ws.Tool({"render", "-q", "-y", "-i", "dot.png", "-o", "dot_out.png"});
    EXPECT_EQ(run.code, 0) << run.err;
    return run.peakKiB;
}

TEST(HostileImages, AreRefusedBeforeTheLibrariesAllocateForThem) {
    Workspace ws;
    const int64_t baseline = BaselineKiB(ws);
    ws.Copy("dpx_user_data_2gib.png", "dpx_as.dpx");
    ws.Copy("dpx_user_data_2gib.png", "dpx_as.tif");
    struct Case {
        const char* fixture;
        const char* name;
        const char* message;  // after "raycurtain: error: <name>: "
    } const cases[] = {
        // A PNG of 141 bytes whose tEXt chunk claims 2 GiB: the PNG library
        // reserved the claim (2.2 GB) before finding the file too short.
        {"text_chunk_2gib.png", "text.png", "cannot read the pixels (damaged or truncated: PNG chunk tEXt claims 2147483647 bytes"},
        // A progressive JPEG header of 225 bytes claiming 30000x30000: the
        // decoder's coefficient buffer (2.7 GB) came before the refusal.
        {"progressive_30000x30000.jpg", "progressive.jpg", "30000x30000 frames would need about 5.0 GiB of memory, more than the limit of 64 MiB"},
        // A DPX of 4 KiB named .png, with 2 GiB of "user data": the image
        // library fell back to its DPX reader (6.4 GB, then exit 0).
        {"dpx_user_data_2gib.png", "dpx.png", "not a readable image (the content is not PNG as the file name says)"},
        {"dpx_user_data_2gib.png", "dpx_as.tif", "not a readable image (the content is not TIFF as the file name says)"},
        {"dpx_user_data_2gib.png", "dpx_as.dpx", ".dpx is not an image format the tool reads (it reads PNG (.png), JPEG"},
        // An OpenEXR header of 400 bytes with an attribute claiming 2 GiB: the
        // EXR library reserved it before reading (a fuzzing find).
        {"exr_attribute_2gib.exr", "attribute.exr", "cannot read the pixels (damaged or truncated: OpenEXR attribute junk claims 2146435072 bytes"},
        // A tiled OpenEXR of 1 KiB whose tiles are 1048576x16: the EXR
        // library made its tile buffers (over 128 MiB) as it opened the file
        // (a fuzzing find).
        {"exr_tiles_1048576x16.exr", "tiles.exr", "1048576x16 frames would need about 512.0 MiB of memory, more than the limit of 64 MiB"},
        // A fuzzed DPX of 4 KiB that ends the DPX reader with SIGABRT.
        {"dpx_fuzzed_abort.png", "fuzzed.png", "not a readable image (the content is not PNG as the file name says)"},
    };
    for (const Case& c : cases) {
        if (!fs::exists(ws / c.name)) ws.Copy(c.fixture, c.name);
        const ToolRun run = ws.Tool({"render", "-q", "-i", c.name, "-o", "out.png", "--max-memory", "64"});
        EXPECT_EQ(run.code, 1) << c.name << " signal " << run.signal << ": " << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << c.name << ": one line: " << run.err;
        EXPECT_NE(run.err.find(std::string("raycurtain: error: ") + c.name + ": " + c.message), std::string::npos)
            << run.err;
        // Nothing beyond the tool's own footprint; the bombs reached 2 to 6 GiB.
        // (Under a sanitizer resident memory is mostly its shadow memory.)
        if (!Sanitized()) {
            EXPECT_LE(run.peakKiB - baseline, 64 * 1024)
                << c.name << ": peak " << run.peakKiB << " KiB, baseline " << baseline << " KiB";
        }
        EXPECT_FALSE(fs::exists(ws / "out.png")) << c.name;
    }
}

// A TIFF of 426 bytes: four deflate strips of 20000x2 zeros and a damaged
// last row. The image library inflated the four strips on its thread pool
// and, as the last row failed, freed their compressed copies under its
// workers: a segmentation fault in zlib on every run on one processor. Read
// a row at a time, it is the tool's error, and a whole file still reads.
TEST(DamagedTiff, AFailingLastRowAfterThreadedStripsIsAnErrorNotACrash) {
    Workspace ws;
    ws.Copy("tiff_deflate_strips_freed.tif", "damaged.tif");
    for (int attempt = 0; attempt < 6; ++attempt) {
        SCOPED_TRACE(attempt);
        const ToolRun run = ws.Tool({"render", "-q", "-y", "-i", "damaged.tif", "-o", "out.png"}, 60, attempt % 2 == 0);
        EXPECT_EQ(run.signal, 0) << run.err;
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_NE(run.err.find("raycurtain: error: damaged.tif: cannot read the pixels"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << "one line: " << run.err;
        EXPECT_FALSE(fs::exists(ws / "out.png"));
    }
}

// The image fuzzer's seeds, read as the fuzzer reads them (the first byte
// picks the extension): every layout of every format the tool reads still
// reads, whatever the header walks check; other formats' content under the
// tool's names is refused, and the fuzzer's regressions end as a frame or the
// tool's error.
TEST(ImageSeeds, ValidLayoutsReadAndForeignContentIsRefused) {
    std::vector<std::string> extensions;
    for (const ImageFormat& format : InputFormats()) {
        for (std::string_view ext : format.extensions) {
            if (!ext.empty()) extensions.push_back("." + std::string(ext));
        }
    }
    extensions.push_back(".dpx");
    Workspace ws;
    int valid = 0, refused = 0;
    for (const auto& entry : fs::directory_iterator(ZT_FUZZ_IMAGE_CORPUS)) {
        const std::string name = entry.path().filename().string();
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(bytes.empty()) << name;
        const std::string path = ws / ("file" + extensions[static_cast<unsigned char>(bytes[0]) % extensions.size()]);
        std::ofstream(path, std::ios::binary) << bytes.substr(1);
        if (name.rfind("seed_", 0) == 0) {
            const Image image = ReadImage(path);
            EXPECT_EQ(image.width, 6) << name;
            EXPECT_EQ(image.height, 4) << name;
            ++valid;
        } else {
            // Regressions of the fuzzer may be valid files that once broke
            // the reader (a TIFF of 65285x4); foreign content never reads.
            bool read = false;
            try {
                read = ReadImage(path).width > 0;
            } catch (const ToolError& e) {
                EXPECT_FALSE(e.reason().empty()) << name;
            }
            if (name.rfind("foreign_", 0) == 0) {
                EXPECT_FALSE(read) << name << " was read";
                ++refused;
            }
        }
        fs::remove(path);
    }
    EXPECT_GE(valid, 15);
    EXPECT_GE(refused, 8);
}

TEST(NonRegularInputs, AreRefusedWithoutBlockingOrReading) {
    Workspace ws;
    WriteImage(ws / "a.png", Gradient(8, 8, 8));
    ASSERT_EQ(mkfifo((ws / "fifo.png").c_str(), 0600), 0);
    fs::create_directory(ws / "folder.png");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } const cases[] = {
        // /dev/zero and /dev/urandom hung in the library's format probe, a
        // FIFO in open() waiting for a writer.
        {{"render", "-i", "/dev/zero", "-o", "o.png"}, "/dev/zero: is a character device, not a regular file"},
        {{"render", "-i", "/dev/urandom", "-o", "o.png"}, "/dev/urandom: is a character device, not a regular file"},
        {{"render", "-i", "fifo.png", "-o", "o.png"}, "fifo.png: is a pipe (FIFO), not a regular file"},
        {{"render", "-i", "folder.png", "-o", "o.png"}, "folder.png: is a directory"},
        {{"transition", "-a", "a.png", "-b", "fifo.png", "-o", "o_%02d.png", "--frames", "2"},
         "fifo.png: is a pipe (FIFO), not a regular file"},
        {{"transition", "-a", "/dev/zero", "-o", "o_%02d.png", "--frames", "2"},
         "/dev/zero: is a character device, not a regular file"},
    };
    for (const Case& c : cases) {
        const ToolRun run = ws.Tool(c.args, 20);
        EXPECT_FALSE(run.timedOut) << c.message;
        EXPECT_EQ(run.code, 1) << run.err;
        EXPECT_NE(run.err.find("raycurtain: error: " + c.message), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(ws / "o.png"));
        EXPECT_FALSE(fs::exists(ws / "o_00.png"));
    }
}

TEST(HostSettings, OutsideWhatHostsUseAreCommandLineErrors) {
    Workspace ws;
    WriteImage(ws / "a.png", Gradient(48, 32, 8));
    struct Case {
        std::vector<std::string> extra;
        std::string message;  // "" = accepted
    } const cases[] = {
        {{"--threads", "100000"}, "--threads: 100000 is outside 0 to 256"},
        {{"--threads", "257"}, "--threads: 257 is outside 0 to 256"},
        {{"--threads", "256"}, ""},
        {{"--extent", "0,0,49,32"}, "--extent: 0,0,49,32 reaches outside the 48x32 frame (0,0,48,32)"},
        {{"--extent", "-1,0,10,10"}, "--extent: -1,0,10,10 reaches outside the 48x32 frame"},
        {{"--extent", "40,20,60,40"}, "--extent: 40,20,60,40 reaches outside"},
        {{"--extent", "0,0,48,32"}, ""},
        {{"--extent", "5,6,7,8"}, ""},
        {{"--downsample", "65"}, "--downsample: factors run from 1 to 64"},
        {{"--downsample", "4000,1"}, "--downsample: factors run from 1 to 64"},
        {{"--downsample", "-2"}, "--downsample: factors run from 1 to 64"},
        {{"--downsample", "64,1"}, ""},
        {{"--pixel-aspect", "1/3500"}, "--pixel-aspect: 1/3500 is outside 1/4 to 4/1"},
        {{"--pixel-aspect", "9/2"}, "--pixel-aspect: 9/2 is outside 1/4 to 4/1"},
        {{"--pixel-aspect", "0/1"}, "--pixel-aspect: numerator and denominator run from 1 to 65536"},
        {{"--pixel-aspect", "-1/2"}, "--pixel-aspect: numerator and denominator run from 1 to 65536"},
        {{"--pixel-aspect", "1/4"}, ""},
        {{"--pixel-aspect", "118/81"}, ""},
    };
    for (const Case& c : cases) {
        fs::remove(ws / "o.png");
        std::vector<std::string> args = {"render", "-q", "-i", "a.png", "-o", "o.png", "--direction", "90", "--completion", "60"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const ToolRun run = ws.Tool(args);
        if (c.message.empty()) {
            EXPECT_EQ(run.code, 0) << c.extra[0] << " " << c.extra[1] << ": " << run.err;
            EXPECT_TRUE(fs::exists(ws / "o.png"));
        } else {
            EXPECT_EQ(run.code, 2) << c.extra[0] << " " << c.extra[1] << ": " << run.err;
            EXPECT_NE(run.err.find("raycurtain: error: " + c.message), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(ws / "o.png"));
        }
    }
}

TEST(Threads, ARefusedThreadIsAClearErrorNotAnAbort) {
    if (Sanitized()) GTEST_SKIP() << "the sanitizers reserve more address space than the cap that refuses threads";
    Workspace ws;
    WriteImage(ws / "a.png", Gradient(16, 16, 8));
    // 1 GB of address space holds the tool and a few dozen 8 MiB thread
    // stacks, not 200: the system refuses a thread, as under a process limit.
    const pid_t pid = fork();
    if (pid == 0) {
        const rlimit cap{rlim_t{1000} << 20, rlim_t{1000} << 20};
        setrlimit(RLIMIT_AS, &cap);
        if (chdir((ws / "").c_str()) != 0) _exit(126);
        const int err = open((ws / "err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(err, 2);
        execl(RAYCURTAIN_EXE, RAYCURTAIN_EXE, "render", "-q", "-i", "a.png", "-o", "o.png", "--threads", "200",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(ws / "err.txt");
    std::stringstream err;
    err << in.rdbuf();
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << err.str();
    EXPECT_NE(err.str().find("raycurtain: error: threads: cannot start 200 threads"), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("try --threads"), std::string::npos) << err.str();
    EXPECT_FALSE(fs::exists(ws / "o.png"));
}

// The need the tool states when a limit of limitMiB is too small, in MiB.
double StatedNeedMiB(const std::string& err) {
    const size_t at = err.find("would need about ");
    if (at == std::string::npos) return -1;
    const double value = std::atof(err.c_str() + at + 17);
    return err.find("GiB", at) < err.find("MiB", at) ? value * 1024 : value;
}

TEST(MemoryLimit, RendersAdmittedAtTheirCountedNeedStayWithinIt) {
    if (Sanitized()) GTEST_SKIP() << "resident memory under a sanitizer is its shadow memory, not the tool's";
    Workspace ws;
    const int64_t baseline = BaselineKiB(ws);
    WriteImage(ws / "square8.png", Gradient(2000, 2000, 8));
    WriteImage(ws / "square16.png", Gradient(2000, 2000, 16));
    WriteImage(ws / "hd_a.png", Gradient(1920, 1080, 16));
    Image b = Gradient(1920, 1080, 16);
    for (Pixel16& p : b.p16) p.blue = 30000;
    WriteImage(ws / "hd_b.png", b);
    const bool video = std::system("ffmpeg -version >/dev/null 2>&1") == 0;

    struct Case {
        std::vector<std::string> args;
        const char* output;
        bool needsVideo;
    } const cases[] = {
        // Doors at high quality samples areas: the host's area table (~33
        // bytes a pixel) was not counted before.
        {{"render", "-i", "square8.png", "--shape", "doors", "--quality", "high", "--completion", "50"}, "r8.png", false},
        {{"render", "-i", "square16.png", "--shape", "doors", "--quality", "high", "--completion", "50"}, "r16.exr", false},
        // A 1080p 16-bit A-over-B transition: 10 to 12 frames in flight
        // where 6 were counted.
        {{"transition", "-a", "hd_a.png", "-b", "hd_b.png", "--frames", "6", "--shape", "doors"}, "t.mkv", true},
        {{"transition", "-a", "hd_a.png", "-b", "hd_b.png", "--frames", "6", "--shape", "round"}, "t_%02d.png", false},
    };
    for (const Case& c : cases) {
        if (c.needsVideo && !video) continue;
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-q", "-y", "-o", c.output});
        // Each refusal states the need of the check that refused (a frame's
        // read comes before the whole render's): follow them up to the render's.
        double need = 1;
        for (int step = 0; step < 4; ++step) {
            std::vector<std::string> small = args;
            small.insert(small.end(), {"--max-memory", std::to_string(static_cast<int64_t>(std::ceil(need)))});
            const ToolRun refused = ws.Tool(small);
            if (refused.code == 0) break;
            ASSERT_EQ(refused.code, 1) << c.output << ": " << refused.err;
            const double stated = StatedNeedMiB(refused.err);
            ASSERT_GT(stated, need) << refused.err;
            need = stated;
        }
        ASSERT_GT(need, 80) << c.output;
        std::vector<std::string> exact = args;
        const int64_t limit = static_cast<int64_t>(std::ceil(need));
        exact.insert(exact.end(), {"--max-memory", std::to_string(limit)});
        const ToolRun admitted = ws.Tool(exact);
        EXPECT_EQ(admitted.code, 0) << c.output << ": " << admitted.err;
        EXPECT_LE(admitted.peakKiB - baseline, limit * 1024)
            << c.output << ": peak " << admitted.peakKiB << " KiB over a baseline of " << baseline << " KiB, limit "
            << limit << " MiB";
        std::printf("%-12s counted %7.1f MiB, peak %7.1f MiB above the %.1f MiB baseline\n", c.output, need,
                    static_cast<double>(admitted.peakKiB - baseline) / 1024, static_cast<double>(baseline) / 1024);
        // And one MiB less is refused.
        std::vector<std::string> below = args;
        below.insert(below.end(), {"--max-memory", std::to_string(limit - 1)});
        EXPECT_EQ(ws.Tool(below).code, 1) << c.output;
    }
}

}  // namespace
