// What the tool does to the user's files on every fault of writing: a full
// file system (a real tmpfs mounted here), an existing output, an output that
// is an input, a kill, an interrupt, a renamed directory, a planted link.
// Each test runs the real executable on real files and compares bytes.
#include "media/ffmpeg.h"
#include "media/image.h"
#include "media/image_io.h"

#include "test_images.h"
#include "tool_shell.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using namespace raycurtain;
using namespace std::chrono_literals;

namespace {

using tooltest::Slurp;

void Spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Every entry under dir (hidden ones included) with its bytes: what a fault
// must leave exactly as it was.
std::map<std::string, std::string> Snapshot(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        const std::string rel = fs::relative(e.path(), dir).string();
        files[rel] = e.is_regular_file() ? Slurp(e.path().string()) : std::string("<dir>");
    }
    return files;
}

using tooltest::Names;

bool HasStaging(const std::string& dir) {
    for (const std::string& n : Names(dir)) {
        if (n.find(".raycurtain-") != std::string::npos) return true;
    }
    return false;
}

using tooltest::Noise;

struct Result {
    int code = -1;  // exit code, or 128 + signal
    std::string err;
};

class Workspace {
public:
    Workspace() {
        char name[] = "/tmp/raycurtain-safety-XXXXXX";
        path_ = mkdtemp(name);
        fs::create_directory(path_ + "/tmp");
    }
    ~Workspace() {
        for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
        fs::remove_all(path_);
    }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

    // A fresh tmpfs of the given size at name; false where this machine
    // does not let the test mount one.
    bool MountSmallDisk(const std::string& name, const std::string& size) {
        fs::create_directories(*this / name);
        if (mount("tmpfs", (*this / name).c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0) return false;
        mounts_.push_back(*this / name);
        return true;
    }

    // Starts the tool in the workspace, stderr to a file; TMPDIR private to
    // the test so that leaked logs would show.
    pid_t Start(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {RAYCURTAIN_EXE};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> cargv;
        for (std::string& a : argv) cargv.push_back(a.data());
        cargv.push_back(nullptr);
        // The test's environment (sanitizer options included), TMPDIR replaced.
        std::vector<std::string> env = {"TMPDIR=" + *this / "tmp"};
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string(*e).rfind("TMPDIR=", 0) != 0) env.push_back(*e);
        }
        std::vector<char*> cenv;
        for (std::string& e : env) cenv.push_back(e.data());
        cenv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, path_.c_str());
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (*this / "tmp/../.stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        pid_t pid = -1;
        EXPECT_EQ(posix_spawn(&pid, RAYCURTAIN_EXE, &actions, nullptr, cargv.data(), cenv.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    Result Wait(pid_t pid) {
        int status = 0;
        waitpid(pid, &status, 0);
        Result r;
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        r.err = Slurp(*this / ".stderr");
        fs::remove(*this / ".stderr");
        return r;
    }
    Result Run(const std::vector<std::string>& args) { return Wait(Start(args)); }

private:
    std::string path_;
    std::vector<std::string> mounts_;
};

// Waits until the run has staged at least `files` files under dir.
bool WaitForStaged(const std::string& dir, size_t files, pid_t pid) {
    for (int i = 0; i < 12000; ++i) {  // a minute: sanitizer builds are slow
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string n = e.path().filename().string();
            if (n.find(".raycurtain-tmp-") == std::string::npos) continue;
            size_t count = 0;
            std::error_code ec;
            for (fs::directory_iterator it(e.path(), ec), end; !ec && it != end; it.increment(ec)) {
                if (it->is_regular_file(ec) && fs::file_size(it->path(), ec) > 0) ++count;
            }
            if (count >= files) return true;
        }
        if (waitpid(pid, nullptr, WNOHANG) != 0) return false;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

void ExpectOneErrorLine(const Result& r, const std::string& text) {
    EXPECT_EQ(r.err.rfind("raycurtain: error: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
}

const std::vector<std::string> kVideoTypes = {"mkv", "webm", "mp4", "mov"};

}  // namespace

// A full file system: every writer reports it, the file it would have
// replaced stays as it was, nothing is left behind.
TEST(FullDisk, EveryWriterReportsItAndKeepsTheExistingOutput) {
    Workspace ws;
    if (!ws.MountSmallDisk("probe", "64k")) GTEST_SKIP() << "cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN)";
    WriteImage(ws / "noise.png", Noise(640, 480, 1));
    struct Case {
        std::string output;  // inside the full disk
        std::vector<std::string> command;
        bool video;
    };
    std::vector<Case> cases;
    for (const std::string ext : {"png", "jpg", "tif", "exr"}) {
        cases.push_back({"out." + ext, {"render", "-i", "noise.png", "-q", "-y", "-o"}, false});
    }
    cases.push_back({"seq_%02d.png", {"transition", "-a", "noise.png", "--frames", "6", "-q", "-y", "-o"}, false});
    for (const std::string& ext : kVideoTypes) {
        cases.push_back({"out." + ext, {"transition", "-a", "noise.png", "--frames", "6", "-q", "-y", "-o"}, true});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        if (c.video && !HaveFfmpeg()) continue;
        const std::string disk = "disk_" + std::to_string(&c - cases.data());
        ASSERT_TRUE(ws.MountSmallDisk(disk, "300k"));
        // The previous output fills most of the disk.
        std::string previous(200 * 1024, 'p');
        if (c.output.find('%') != std::string::npos) {
            for (int i = 0; i < 4; ++i) Spit(ws / (disk + "/seq_0" + std::to_string(i) + ".png"), previous.substr(0, 50 * 1024));
        } else {
            Spit(ws / (disk + "/" + c.output), previous);
        }
        const auto before = Snapshot(ws / disk);
        std::vector<std::string> args = c.command;
        args.push_back(disk + "/" + c.output);
        const Result r = ws.Run(args);
        EXPECT_EQ(r.code, 1) << r.err;
        ExpectOneErrorLine(r, "no space left on device");
        EXPECT_NE(r.err.find(disk + "/"), std::string::npos) << "names the output: " << r.err;
        EXPECT_EQ(Snapshot(ws / disk), before) << "changed or left files on the full disk";
    }
    EXPECT_TRUE(Names(ws / "tmp").empty()) << "leaked ffmpeg logs";
}

// ffmpeg's convention: refuse an existing output unless -y, never with -n;
// -y keeps the replaced file's permissions, writes through a link, and a
// FIFO is not replaced by a file.
TEST(ExistingOutput, RefusedUnlessOverwriteKeepsModeAndLinks) {
    Workspace ws;
    WriteImage(ws / "a.png", Noise(32, 24, 2));
    Spit(ws / "out.png", "previous");
    const std::vector<std::string> render = {"render", "-i", "a.png", "-q", "-o", "out.png"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = render;
        args.insert(args.end(), extra.begin(), extra.end());
        return ws.Run(args);
    };
    Result r = with({});
    EXPECT_EQ(r.code, 1);
    ExpectOneErrorLine(r, "out.png: already exists; give -y to overwrite");
    r = with({"-n"});
    EXPECT_EQ(r.code, 1);
    ExpectOneErrorLine(r, "out.png: already exists and -n forbids overwriting");
    r = with({"-y", "-n"});
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(Slurp(ws / "out.png"), "previous");

    chmod((ws / "out.png").c_str(), 0640);
    r = with({"-y"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadImage(ws / "out.png").width, 32);
    EXPECT_EQ(fs::status(ws / "out.png").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // Through a link to its target: the link stays a link.
    fs::create_directory(ws / "real");
    Spit(ws / "real/target.png", "old target");
    fs::create_symlink("real/target.png", ws / "link.png");
    r = ws.Run({"render", "-i", "a.png", "-q", "-y", "-o", "link.png"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(fs::is_symlink(ws / "link.png"));
    EXPECT_EQ(ReadImage(ws / "real/target.png").width, 32);

    // A FIFO: refused, still a FIFO (the tool writes whole files only).
    ASSERT_EQ(mkfifo((ws / "fifo.png").c_str(), 0644), 0);
    r = ws.Run({"render", "-i", "a.png", "-q", "-y", "-o", "fifo.png"});
    EXPECT_EQ(r.code, 1);
    ExpectOneErrorLine(r, "fifo.png: is a FIFO, not a regular file");
    EXPECT_TRUE(fs::is_fifo(ws / "fifo.png"));
}

// A shorter re-render of a sequence removes the old frames beyond its end,
// so the result is never a mix of two runs; without -y it is refused.
TEST(ExistingOutput, ShorterSequenceRemovesStaleFrames) {
    Workspace ws;
    WriteImage(ws / "a.png", Noise(32, 24, 3));
    fs::create_directory(ws / "s");
    Spit(ws / "s/other.png", "not a frame");
    Result r = ws.Run({"transition", "-a", "a.png", "--frames", "6", "-q", "-o", "s/f_%02d.png"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Names(ws / "s").size(), 7u);
    r = ws.Run({"transition", "-a", "a.png", "--frames", "3", "-q", "-o", "s/f_%02d.png"});
    EXPECT_EQ(r.code, 1);
    ExpectOneErrorLine(r, "s/f_%02d.png: 6 frames of this sequence exist (f_00.png ...); give -y to overwrite");
    r = ws.Run({"transition", "-a", "a.png", "--frames", "3", "-q", "-y", "-o", "s/f_%02d.png"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Names(ws / "s"), (std::vector<std::string>{"f_00.png", "f_01.png", "f_02.png", "other.png"}));
}

// An output that is an input, however it is spelled, is refused before
// anything is written, even with -y.
TEST(Overlap, OutputThatIsAnInputIsRefusedBeforeWriting) {
    Workspace ws;
    WriteImage(ws / "a.png", Noise(32, 24, 4));
    fs::create_directories(ws / "s");
    fs::create_directories(ws / "sub");
    for (int i = 0; i < 3; ++i) WriteImage(ws / ("s/f_" + std::to_string(i) + ".png"), Noise(32, 24, 10u + static_cast<unsigned>(i)));
    fs::create_symlink("a.png", ws / "link_to_a.png");
    fs::create_hard_link(ws / "a.png", ws / "hard_a.png");
    fs::create_directory_symlink("s", ws / "s_link");
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    std::vector<Case> cases = {
        {{"render", "-i", "a.png", "-o", "sub/../a.png"}, "sub/../a.png: the output would overwrite input a.png"},
        {{"render", "-i", "a.png", "-o", "./link_to_a.png"}, "the output would overwrite input a.png"},
        {{"render", "-i", "a.png", "-o", "hard_a.png"}, "the output would overwrite input a.png"},
        {{"transition", "-a", "a.png", "-b", "s/f_%d.png", "--frames", "3", "-o", "s/f_%01d.png"},
         "s/f_%01d.png: the output would overwrite input s/f_%d.png (s/f_0.png)"},
        {{"transition", "-a", "s_link/f_%d.png", "--frames", "3", "-o", "./s/f_%d.png"},
         "the output would overwrite input s_link/f_%d.png"},
        // Frames a longer old run left beyond the new end would be removed.
        {{"transition", "-a", "s/f_2.png", "--frames", "2", "-o", "s/f_%d.png"},
         "the output would overwrite input s/f_2.png"},
    };
    if (HaveFfmpeg()) {
        ASSERT_EQ(ws.Run({"transition", "-a", "a.png", "--frames", "2", "-q", "-o", "clip.mkv"}).code, 0);
        cases.push_back({{"transition", "-a", "clip.mkv", "--frames", "2", "-o", "sub/../clip.mkv"},
                         "the output would overwrite input clip.mkv"});
    }
    const auto before = Snapshot(ws.path());
    for (const Case& c : cases) {
        std::vector<std::string> args = c.args;
        args.push_back("-y");
        SCOPED_TRACE(args.back());
        const Result r = ws.Run(args);
        EXPECT_EQ(r.code, 1) << r.err;
        ExpectOneErrorLine(r, c.message);
        EXPECT_EQ(Snapshot(ws.path()), before);
    }
}

// SIGKILL leaves the staged files (nothing can run at a kill), recognisable by
// name; the next run to the same output removes them. Other outputs' staging
// and a live run's are left alone.
TEST(Kill, NextRunRemovesWhatAKilledRunLeft) {
    Workspace ws;
    WriteImage(ws / "a.png", Noise(160, 120, 5));
    std::vector<std::string> outputs = {"seq_%03d.png"};
    if (HaveFfmpeg()) outputs.push_back("out.mkv");
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output);
        const pid_t pid = ws.Start({"transition", "-a", "a.png", "--frames", "100000", "-q", "-o", output});
        ASSERT_TRUE(WaitForStaged(ws.path(), 1, pid));
        kill(pid, SIGKILL);
        EXPECT_EQ(ws.Wait(pid).code, 128 + SIGKILL);
        EXPECT_TRUE(HasStaging(ws.path()));
        // Beside it: a live run's (locked), another output's, and one that
        // a run killed before it could lock it, a minute ago and just now.
        const std::string live = "." + output + ".raycurtain-tmp-1-live", other = ".x.png.raycurtain-tmp-1-dead";
        for (const std::string& d : {live, other, std::string(".raycurtain-new-old"), std::string(".raycurtain-new-now")}) {
            fs::create_directory(ws / d);
        }
        const int lock = open((ws / live).c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_EQ(flock(lock, LOCK_EX), 0);
        const struct timeval old[2] = {{time(nullptr) - 120, 0}, {time(nullptr) - 120, 0}};
        utimes((ws / ".raycurtain-new-old").c_str(), old);
        const Result r = ws.Run({"transition", "-a", "a.png", "--frames", "3", "-q", "-o", output});
        EXPECT_EQ(r.code, 0) << r.err;
        close(lock);
        std::vector<std::string> staging;
        for (const std::string& n : Names(ws.path())) {
            if (n.find(".raycurtain-") != std::string::npos) staging.push_back(n);
        }
        std::vector<std::string> kept = {live, ".raycurtain-new-now", other};
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(staging, kept)
            << "the killed run's temporaries are still there, or others' are gone";
        for (const std::string& n : staging) fs::remove_all(ws / n);
    }
}

// An interrupted or failed re-render of a sequence leaves the previous
// sequence exactly as it was; nothing of the new run stays.
TEST(Sequence, InterruptedOrFailedRerenderKeepsThePreviousSequence) {
    Workspace ws;
    WriteImage(ws / "a.png", Noise(160, 120, 6));
    WriteImage(ws / "b_0.png", Noise(160, 120, 7));
    WriteImage(ws / "b_1.png", Noise(160, 120, 8));
    WriteImage(ws / "b_2.png", Noise(80, 120, 9));  // fails the run at its third frame
    fs::create_directory(ws / "s");
    ASSERT_EQ(ws.Run({"transition", "-a", "a.png", "--frames", "8", "-q", "-o", "s/f_%02d.png"}).code, 0);
    const auto before = Snapshot(ws / "s");
    for (const int signalNumber : {SIGINT, SIGTERM}) {
        const pid_t pid = ws.Start({"transition", "-a", "a.png", "--frames", "100000", "--direction", "45", "-q",
                                    "-y", "-o", "s/f_%02d.png"});
        ASSERT_TRUE(WaitForStaged(ws / "s", 12, pid)) << "the run never staged frames";
        kill(pid, signalNumber);
        const Result r = ws.Wait(pid);
        EXPECT_EQ(r.code, 128 + signalNumber) << r.err;
        EXPECT_EQ(Snapshot(ws / "s"), before) << "signal " << signalNumber;
    }
    const Result r =
        ws.Run({"transition", "-a", "a.png", "-b", "b_%d.png", "--frames", "5", "-q", "-y", "-o", "s/f_%02d.png"});
    EXPECT_EQ(r.code, 1);
    ExpectOneErrorLine(r, "b_2.png: frame is 80x120");
    EXPECT_EQ(Snapshot(ws / "s"), before);
    EXPECT_TRUE(Names(ws / "tmp").empty()) << "leaked ffmpeg logs";
}

// Interrupted video runs leak no ffmpeg log and no partial file.
TEST(Interrupt, VideoRunsLeaveNoLogsOrPartialFiles) {
    if (!HaveFfmpeg()) GTEST_SKIP() << "ffmpeg not on PATH";
    Workspace ws;
    WriteImage(ws / "a.png", Noise(160, 120, 11));
    for (const std::string& ext : kVideoTypes) {
        SCOPED_TRACE(ext);
        const pid_t pid = ws.Start({"transition", "-a", "a.png", "--frames", "100000", "-q", "-o", "out." + ext});
        ASSERT_TRUE(WaitForStaged(ws.path(), 1, pid));
        kill(pid, SIGINT);
        const Result r = ws.Wait(pid);
        EXPECT_EQ(r.code, 128 + SIGINT) << r.err;
        EXPECT_EQ(Names(ws.path()), (std::vector<std::string>{"a.png", "tmp"}));
        EXPECT_TRUE(Names(ws / "tmp").empty()) << "leaked ffmpeg logs";
    }
}

// The output directory renamed while the run writes: the run fails (its
// output can no longer go where it was asked to), and the renamed directory
// keeps neither temporaries nor finished frames.
TEST(RenamedDirectory, KeepsNoTemporariesOrFrames) {
    Workspace ws;
    WriteImage(ws / "a.png", Noise(160, 120, 12));
    std::vector<std::string> outputs = {"f_%04d.png"};
    if (HaveFfmpeg()) outputs.push_back("out.mkv");
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output);
        fs::create_directory(ws / "out");
        Spit(ws / "out/keep.txt", "user's file");
        const pid_t pid = ws.Start({"transition", "-a", "a.png", "--frames", "60", "-q", "-o", "out/" + output});
        ASSERT_TRUE(WaitForStaged(ws / "out", 1, pid));
        fs::rename(ws / "out", ws / "moved");
        const Result r = ws.Wait(pid);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_NE(r.err.find("was moved or removed while writing"), std::string::npos) << r.err;
        EXPECT_EQ(Names(ws / "moved"), std::vector<std::string>{"keep.txt"});
        fs::remove_all(ws / "moved");
    }
}

// Another user plants links in a world-writable output directory while the
// tool runs: at every temporary name a predictable scheme would use, and
// inside every staging directory it can see; and, in a sticky shared
// directory such as /tmp, at the final name. None of it reaches the victim.
// (Not sticky for the first part: there the kernel's protected links would
// stop the predictable-name attack by themselves.)
TEST(PlantedLink, AnotherUsersLinksReachNothing) {
    if (geteuid() != 0) GTEST_SKIP() << "playing another user needs root";
    Workspace ws;
    chmod(ws.path().c_str(), 0755);  // the other user reaches the shared directory
    WriteImage(ws / "a.png", Noise(1280, 720, 13));
    fs::create_directory(ws / "shared");
    chmod((ws / "shared").c_str(), 0777);
    fs::create_directory(ws / "sticky");
    chmod((ws / "sticky").c_str(), 01777);
    Spit(ws / "victim.txt", "victim");
    std::vector<std::string> outputs = {"out.png", "f_%03d.png"};
    if (HaveFfmpeg()) outputs.insert(outputs.end(), {"out.mkv", "out.webm", "out.mp4", "out.mov"});
    for (const std::string& output : outputs) {
        SCOPED_TRACE(output);
        const bool single = output == "out.png";
        // The attacker: user nobody, planting links for as long as the run lasts.
        int report[2];
        ASSERT_EQ(pipe(report), 0);
        const pid_t attacker = fork();
        if (attacker == 0) {
            close(report[0]);
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            const std::string dir = ws / "shared";
            const std::string victim = ws / "victim.txt";
            long seen = 0, planted = 0;
            const auto end = std::chrono::steady_clock::now() + 20s;
            while (std::chrono::steady_clock::now() < end && access((ws / "shared/.stop").c_str(), F_OK) != 0) {
                std::error_code ec;
                for (fs::directory_iterator it(dir, ec), e; !ec && it != e; it.increment(ec)) {
                    const std::string name = it->path().filename().string();
                    if (name.find(".raycurtain-") == std::string::npos) continue;
                    ++seen;
                    for (const std::string frame : {"out.png", "f_000.png", "f_001.png", "out.mkv", "out.webm",
                                                    "out.mp4", "out.mov", "x"}) {
                        if (symlink(victim.c_str(), (it->path() / frame).c_str()) == 0) ++planted;
                    }
                }
            }
            const std::string line = std::to_string(seen) + " " + std::to_string(planted);
            if (write(report[1], line.data(), line.size()) < 0) _exit(4);
            _exit(0);
        }
        close(report[1]);
        // A link of the attacker's at the final name is not followed.
        if (single) {
            const pid_t planter = fork();
            if (planter == 0) {
                if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
                _exit(symlink((ws / "victim.txt").c_str(), (ws / "sticky/out.png").c_str()) == 0 ? 0 : 5);
            }
            int status = 0;
            waitpid(planter, &status, 0);
            ASSERT_EQ(WEXITSTATUS(status), 0);
            const Result refused = ws.Run({"render", "-i", "a.png", "-q", "-y", "-o", "sticky/out.png"});
            EXPECT_EQ(refused.code, 1);
            ExpectOneErrorLine(refused, "is another user's link in a shared directory");
            EXPECT_EQ(Slurp(ws / "victim.txt"), "victim");
        }
        // Links at every temporary name a predictable scheme would use
        // (".<name>.tmp-<pid>-<n><ext>") for the next few hundred processes.
        const pid_t planter = fork();
        if (planter == 0) {
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            const long last = std::atol(Slurp("/proc/sys/kernel/ns_last_pid").c_str());
            const std::string first = single ? output : output.find('%') != std::string::npos ? "f_000.png" : output;
            for (long pid = last + 1; pid < last + 400; ++pid) {
                const std::string name = "." + first + ".tmp-" + std::to_string(pid) + "-0" + fs::path(first).extension().string();
                if (symlink((ws / "victim.txt").c_str(), (ws / ("shared/" + name)).c_str()) != 0) _exit(5);
            }
            _exit(0);
        }
        int planted_ok = 0;
        waitpid(planter, &planted_ok, 0);
        ASSERT_EQ(WEXITSTATUS(planted_ok), 0);
        const std::vector<std::string> args =
            single ? std::vector<std::string>{"render", "-i", "a.png", "-q", "-o", "shared/" + output}
                   : std::vector<std::string>{"transition", "-a", "a.png", "--frames", "12", "-q", "-o", "shared/" + output};
        const Result r = ws.Run(args);
        Spit(ws / "shared/.stop", "");
        int status = 0;
        waitpid(attacker, &status, 0);
        char line[64] = {};
        const ssize_t n = read(report[0], line, sizeof line - 1);
        close(report[0]);
        ASSERT_GT(n, 0);
        long seen = 0, planted = 0;
        std::istringstream(line) >> seen >> planted;
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_GT(seen, 0) << "the attacker never saw the staging directory";
        EXPECT_EQ(planted, 0) << "the attacker could write into the staging directory";
        EXPECT_EQ(Slurp(ws / "victim.txt"), "victim");
        const std::string written = ws / ("shared/" + (output.find('%') != std::string::npos ? std::string("f_011.png") : output));
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(written))) << written;
        fs::remove_all(ws / "shared");
        fs::create_directory(ws / "shared");
        chmod((ws / "shared").c_str(), 0777);
    }
}
