// The tool at the system's edges, on the real executable: another user's
// entries in a shared sticky directory, a tight limit on a user's processes,
// standard input that never ends and standard output nobody reads, and real
// signals meanwhile. The users are fresh numeric ones (no account needed),
// so that no other process on the machine counts against their limits.
#include "media/image.h"
#include "media/image_io.h"

#include "test_images.h"
#include "tool_shell.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using namespace raycurtain;
using namespace std::chrono_literals;

namespace {

using tooltest::Slurp;

using tooltest::Noise;

// Two numeric users of this test run alone: the tool's and another one.
uid_t TestUser(int which) { return static_cast<uid_t>(41000 + (getpid() % 9000) * 2 + which); }

struct ToolRun {
    pid_t pid = -1;
    int code = -1;  // exit code, or 128 + signal
    bool timedOut = false;
    std::string err;
    std::string errPath;  // where stderr goes while it runs
};

struct Launch {
    std::vector<std::string> args;
    std::optional<uid_t> user;     // run as this user (and group) instead of root
    rlim_t taskLimit = 0;          // RLIMIT_NPROC when not 0
    int stdinFd = -1, stdoutFd = -1;  // else /dev/null
};

class Workspace {
public:
    Workspace() {
        char name[] = "/tmp/raycurtain-edges-XXXXXX";
        path_ = mkdtemp(name);
        chmod(path_.c_str(), 0755);  // the test users reach their files
        fs::create_directory(path_ + "/tmp");
        chmod((path_ + "/tmp").c_str(), 01777);
    }
    ~Workspace() { fs::remove_all(path_); }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    ToolRun Start(const Launch& launch) const {
        const std::string errPath = path_ + "/.stderr-" + std::to_string(serial_++);
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(path_.c_str()) != 0) _exit(126);
            const int null = open("/dev/null", O_RDWR);
            const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
            if (null < 0 || err < 0) _exit(126);
            dup2(launch.stdinFd >= 0 ? launch.stdinFd : null, 0);
            dup2(launch.stdoutFd >= 0 ? launch.stdoutFd : null, 1);
            dup2(err, 2);
            if (launch.user) {
                if (setgroups(0, nullptr) != 0 || setgid(*launch.user) != 0 || setuid(*launch.user) != 0) _exit(125);
            }
            if (launch.taskLimit != 0) {
                const rlimit limit{launch.taskLimit, launch.taskLimit};
                if (setrlimit(RLIMIT_NPROC, &limit) != 0) _exit(124);
            }
            setenv("TMPDIR", (path_ + "/tmp").c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(RAYCURTAIN_EXE)};
            for (const std::string& a : launch.args) argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            execv(RAYCURTAIN_EXE, argv.data());
            _exit(127);
        }
        ToolRun run;
        run.pid = pid;
        run.errPath = errPath;
        return run;
    }

    // Waits for the run to end, killing it past the deadline.
    ToolRun Wait(ToolRun run, std::chrono::seconds deadline = 60s) const {
        const auto until = std::chrono::steady_clock::now() + deadline;
        int status = 0;
        while (waitpid(run.pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > until) {
                kill(run.pid, SIGKILL);
                waitpid(run.pid, &status, 0);
                run.timedOut = true;
                break;
            }
            std::this_thread::sleep_for(2ms);
        }
        run.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        run.err = Slurp(run.errPath);
        fs::remove(run.errPath);
        return run;
    }

    ToolRun Go(const Launch& launch, std::chrono::seconds deadline = 60s) const { return Wait(Start(launch), deadline); }

private:
    std::string path_;
    mutable int serial_ = 0;
};

// Runs a small program as `user` (the other user's moves).
int AsUser(uid_t user, const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(user) != 0 || setuid(user) != 0) _exit(125);
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::map<std::string, std::string> Frames(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) {
        files[e.path().filename().string()] =
            e.is_symlink() ? "link to " + fs::read_symlink(e.path()).string() : Slurp(e.path().string());
    }
    return files;
}

void ExpectOneErrorLine(const ToolRun& r, const std::string& text) {
    EXPECT_EQ(r.err.rfind("raycurtain: error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
}

// The temporary files the process holds open, by the names they have now
// (a file with no name shows as "... (deleted)"): under /tmp, or the
// workspace's TMPDIR, and not the workspace's own files (its inputs, the
// run's stderr).
std::vector<std::string> OpenTemporaries(pid_t pid, const Workspace& ws) {
    const auto targets = [](const std::string& fdFolder) {
        std::vector<std::string> found;
        std::error_code ec;
        for (fs::directory_iterator it(fdFolder, ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code readError;
            const std::string target = fs::read_symlink(it->path(), readError).string();
            if (!readError) found.push_back(target);
        }
        return found;
    };
    // What the test itself has open, the tool inherits (the test runner's
    // own log, when the tree lies under /tmp): not the tool's.
    const std::vector<std::string> inherited = targets("/proc/self/fd");
    std::vector<std::string> files;
    for (const std::string& target : targets("/proc/" + std::to_string(pid) + "/fd")) {
        if (target.rfind("/tmp/", 0) != 0) continue;
        if (target.rfind(ws / "", 0) == 0 && target.rfind(ws / "tmp/", 0) != 0) continue;
        if (std::find(inherited.begin(), inherited.end(), target) != inherited.end()) continue;
        files.push_back(target);
    }
    return files;
}

using tooltest::Names;

}  // namespace

// Another user's link at a frame's name in a sticky shared directory: the
// rename onto it is refused (only its owner may replace it). Found before
// anything is renamed, whether it was there before the run or planted while
// the run wrote, the old sequence stays whole and nothing is left behind.
// (The run was "7 of 8 frames were replaced", most old frames gone.)
TEST(StickyDirectory, AnotherUsersEntryAtAFrameNameLeavesTheOldSequenceWhole) {
    if (geteuid() != 0) GTEST_SKIP() << "playing two users needs root";
    Workspace ws;
    const uid_t me = TestUser(0), other = TestUser(1);
    WriteImage(ws / "a.png", Noise(96, 64, 5));
    chmod((ws / "a.png").c_str(), 0644);
    fs::create_directory(ws / "shared");
    chmod((ws / "shared").c_str(), 01777);
    const ToolRun first = ws.Go({{"transition", "-a", "a.png", "--frames", "6", "-q", "-o", "shared/f_%03d.png"}, me});
    ASSERT_EQ(first.code, 0) << first.err;
    const auto old = Frames(ws / "shared");
    ASSERT_EQ(old.size(), 6u);
    // A dangling link: following it finds nothing to refuse.
    const auto plant = [&](const std::string& name) {
        return AsUser(other, [&] { return symlink("/nonexistent/target", (ws / ("shared/" + name)).c_str()) == 0 ? 0 : 1; });
    };

    SCOPED_TRACE("planted before the run");
    ASSERT_EQ(plant("f_006.png"), 0);
    auto expected = old;
    expected["f_006.png"] = "link to /nonexistent/target";
    const ToolRun before = ws.Go({{"transition", "-a", "a.png", "--frames", "8", "-q", "-y", "-o", "shared/f_%03d.png"}, me});
    EXPECT_EQ(before.code, 1) << before.err;
    ExpectOneErrorLine(before, "shared/f_006.png: belongs to another user");
    EXPECT_EQ(Frames(ws / "shared"), expected);
    ASSERT_EQ(AsUser(other, [&] { return unlink((ws / "shared/f_006.png").c_str()); }), 0);

    SCOPED_TRACE("planted while the run writes");
    ToolRun during = ws.Start({{"transition", "-a", "a.png", "--frames", "200", "-q", "-y", "-o", "shared/f_%03d.png"}, me});
    bool staged = false;
    for (int i = 0; i < 12000 && !staged; ++i) {
        for (const std::string& name : Names(ws / "shared")) staged = staged || name.find(".raycurtain-tmp-") != std::string::npos;
        if (!staged) std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(staged);
    ASSERT_EQ(plant("f_150.png"), 0);
    during = ws.Wait(during);
    EXPECT_EQ(during.code, 1) << during.err;
    ExpectOneErrorLine(during, "shared/f_150.png: belongs to another user");
    expected = old;
    expected["f_150.png"] = "link to /nonexistent/target";
    EXPECT_EQ(Frames(ws / "shared"), expected) << "the old sequence was touched or something was left";
}

// Below a tight limit on the user's processes, loading the image library
// (whose logging dependency starts four threads as it loads) used to abort
// the tool (exit 134) or hang it with every signal blocked. It is now one
// line saying which limit is needed, at once.
TEST(ProcessLimit, TooFewThreadsForTheImageLibraryIsAClearError) {
    if (geteuid() != 0) GTEST_SKIP() << "an unprivileged user needs root to become";
#ifdef ZT_SANITIZED
    GTEST_SKIP() << "sanitized builds load the image library at start and start threads of their own";
#endif
    Workspace ws;
    WriteImage(ws / "a.png", Noise(32, 24, 6));
    chmod((ws / "a.png").c_str(), 0644);
    fs::create_directory(ws / "out");
    chmod((ws / "out").c_str(), 0777);
    for (const rlim_t limit : {rlim_t{2}, rlim_t{3}, rlim_t{4}}) {
        SCOPED_TRACE("ulimit -u " + std::to_string(limit));
        const ToolRun r = ws.Go({{"render", "-i", "a.png", "-o", "out/b.png", "-y"}, TestUser(0), limit}, 20s);
        EXPECT_FALSE(r.timedOut) << "hung";
        EXPECT_EQ(r.code, 1) << r.err;
        ExpectOneErrorLine(r, "the image library starts 4 threads as it loads, and this user's limit on processes and threads (ulimit -u " +
                                  std::to_string(limit) + ")");
        EXPECT_FALSE(fs::exists(ws / "out/b.png"));
    }
}

// Standard input is spooled into a file with no name, at most as much as the
// memory limit: an endless stream is refused at the limit, and SIGINT or
// SIGTERM in the middle of the spool leave no file (the spool had a name in
// /tmp, unbounded, and stayed).
TEST(StandardInput, TheSpoolIsBoundedAndNoSignalLeavesIt) {
    Workspace ws;
    {
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        ToolRun r = ws.Start({{"render", "-i", "-", "-o", "out.png", "--max-memory", "32"}, {}, 0, pipeFds[0]});
        close(pipeFds[0]);
        // A PNG signature, then zeros without end.
        std::string chunk(1 << 16, '\0');
        chunk.replace(0, 8, "\x89PNG\r\n\x1a\n");
        uint64_t sent = 0;
        signal(SIGPIPE, SIG_IGN);
        while (sent < (uint64_t{256} << 20)) {
            const ssize_t n = write(pipeFds[1], chunk.data(), chunk.size());
            if (n <= 0) break;
            sent += static_cast<uint64_t>(n);
            chunk.replace(0, 8, std::string(8, '\0'));
        }
        close(pipeFds[1]);
        r = ws.Wait(r);
        EXPECT_EQ(r.code, 1) << r.err;
        ExpectOneErrorLine(r, "stdin: more than 32 MiB arrived");
        EXPECT_LE(sent, (uint64_t{33} << 20)) << "read on past the limit";
        EXPECT_TRUE(Names(ws / "tmp").empty());
    }
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(strsignal(signalNumber));
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        ToolRun r = ws.Start({{"render", "-i", "-", "-o", "out.png"}, {}, 0, pipeFds[0]});
        close(pipeFds[0]);
        const std::string bytes(1 << 20, 'x');
        ASSERT_EQ(write(pipeFds[1], "\x89PNG\r\n\x1a\n", 8), 8);
        ASSERT_EQ(write(pipeFds[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        // Until the tool has taken all of it into its spool.
        std::vector<std::string> held;
        for (int i = 0; i < 5000; ++i) {
            int unread = 0;
            ioctl(pipeFds[1], FIONREAD, &unread);
            const std::vector<std::string> open = OpenTemporaries(r.pid, ws);
            if (!open.empty()) held = open;
            if (unread == 0 && !held.empty()) break;
            std::this_thread::sleep_for(2ms);
        }
        ASSERT_FALSE(held.empty()) << "the tool held no spool";
        kill(r.pid, signalNumber);
        r = ws.Wait(r);
        close(pipeFds[1]);
        EXPECT_EQ(r.code, 128 + signalNumber) << r.err;
        for (const std::string& file : held) {
            if (file.ends_with(" (deleted)")) continue;
            EXPECT_FALSE(fs::exists(file)) << file << " was left";
        }
        EXPECT_TRUE(Names(ws / "tmp").empty());
    }
}

// An image written to standard output goes through a file with no name: a
// reader that never reads, then SIGTERM or SIGINT, leave nothing (image.tif
// stayed in a temporary folder).
TEST(StandardOutput, ASlowReaderAndASignalLeaveNoFile) {
    Workspace ws;
    WriteImage(ws / "big.png", Noise(600, 400, 7));
    for (const int signalNumber : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        int pipeFds[2];
        ASSERT_EQ(pipe2(pipeFds, O_CLOEXEC), 0);
        ToolRun r = ws.Start({{"render", "-i", "big.png", "-o", "-", "--format", "tif"}, {}, 0, -1, pipeFds[1]});
        close(pipeFds[1]);
        // The first bytes arrive; the rest waits for a reader that never reads.
        pollfd wait{pipeFds[0], POLLIN, 0};
        ASSERT_EQ(poll(&wait, 1, 60000), 1);
        std::vector<std::string> held;
        for (int i = 0; i < 500 && held.empty(); ++i) {
            held = OpenTemporaries(r.pid, ws);
            if (held.empty()) std::this_thread::sleep_for(2ms);
        }
        ASSERT_FALSE(held.empty()) << "the tool held no spool";
        std::this_thread::sleep_for(50ms);
        kill(r.pid, signalNumber);
        r = ws.Wait(r);
        close(pipeFds[0]);
        EXPECT_EQ(r.code, 128 + signalNumber) << r.err;
        for (const std::string& file : held) {
            if (file.ends_with(" (deleted)")) continue;
            EXPECT_FALSE(fs::exists(file)) << file << " was left";
            const fs::path folder = fs::path(file).parent_path();
            if (folder != "/tmp" && folder != ws / "tmp") {
                EXPECT_FALSE(fs::exists(folder)) << folder << " was left";
            }
        }
        EXPECT_TRUE(Names(ws / "tmp").empty());
    }
}

// Every line the tool prints is short, whatever it quotes: a 20 MB manifest
// value, a 100 KB option value, a 100 KB file name, the image library's
// error text accumulated over a TIFF of 214 bytes (all echoed whole before:
// the TIFF's line was 120 KB). The start and the end of what was cut stay,
// and how much was left out.
TEST(Messages, EveryLineIsShortWhateverItQuotes) {
    Workspace ws;
    WriteImage(ws / "a.png", Noise(16, 12, 8));
    {
        std::ofstream manifest(ws / "huge.json");
        manifest << "[{\"a\": \"" << std::string(20 << 20, 'x') << ".png\", \"output\": \"o.mp4\"}]";
    }
    fs::copy_file(std::string(ZT_TEST_DATA) + "/tiff_strip_errors_120kb.tif", ws / "errors.tif");
    struct Case {
        std::vector<std::string> args;
        int code;
        const char* end;  // what the line keeps of the quoted text's end, when it is cut
    } const cases[] = {
        {{"render", "-i", "errors.tif", "-o", "o.png"}, 1, nullptr},
        {{"batch", "huge.json"}, 1, "x.png"},
        {{"render", "-i", "a.png", "-o", "o.png", "--completion", std::string(100000, '9')}, 2, "999"},
        {{"render", "-i", std::string(100000, 'y') + ".png", "-o", "o.png"}, 1, "y.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.args.back().substr(0, 20));
        const ToolRun r = ws.Go({c.args, {}, 0, -1, -1});
        EXPECT_EQ(r.code, c.code) << r.err.substr(0, 2000);
        ASSERT_FALSE(r.err.empty());
        std::istringstream lines(r.err);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), 700u) << line.substr(0, 2000);
            EXPECT_EQ(line.rfind("raycurtain: error: ", 0), 0u) << line.substr(0, 200);
        }
        if (c.end == nullptr) continue;
        EXPECT_NE(r.err.find(" bytes left out] ... "), std::string::npos) << r.err.substr(0, 2000);
        EXPECT_NE(r.err.find(c.end), std::string::npos) << r.err.substr(0, 2000);
    }
}
