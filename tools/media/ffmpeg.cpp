#include "media/ffmpeg.h"

#include "media/atomic_output.h"
#include "media/video_codecs.h"
#include "common/console.h"
#include "common/error.h"
#include "common/memory_limit.h"

#include <hostkit/bands.h>
#include <hostkit/pixels.h>
#include <hostkit/pool.h>


#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

extern char** environ;

namespace raycurtain {

namespace {

// A writer whose reader (ffmpeg) died must see EPIPE, not be killed.
void IgnoreSigpipe() {
    static std::once_flag once;
    std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

// ffmpeg would otherwise read "name:..." as a protocol and "-x" as an option.
std::string FileUrl(const std::string& path) { return "file:" + path; }

constexpr int kPipeBytes = 1 << 20;
constexpr unsigned kDecoderThreads = 4;

// Working 8-bit pixels are the bytes alpha, red, green, blue; ffmpeg's
// "rgba" the bytes red, green, blue, alpha (hostkit/pixels.h converts).
// 16-bit frames are converted per channel between the pipe's and the
// working layout; in row bands on a few threads, as a 1080p frame takes
// milliseconds on one. The threads are the reader's or writer's own, made
// with it: the host's pool serves the render meanwhile.
constexpr unsigned kConversionThreads = 4;

std::unique_ptr<standin::ThreadPool> ConversionPool(int bits) {
    if (bits != 16) return nullptr;
    return hostkit::MakePool(std::min(kConversionThreads, hostkit::AllCores()));
}

// body(first, end) converts pixels [first, end) of a width x height frame.
void InBands(standin::ThreadPool& pool, int32_t width, int32_t height,
             const std::function<void(size_t first, size_t end)>& body) {
    const size_t row = static_cast<size_t>(width);
    hostkit::ForRowBands(pool, width, height, [&](int32_t first, int32_t end) {
        body(static_cast<size_t>(first) * row, static_cast<size_t>(end) * row);
    });
}

bool ReadAll(int fd, uint8_t* data, size_t size, size_t& got) {
    got = 0;
    while (got < size) {
        const ssize_t n = read(fd, data + got, size - got);
        if (n == 0) return false;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}


}  // namespace

std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return {};
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) dir = ".";
        const std::string candidate = dir + "/" + name;
        struct stat st {};
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

bool HaveFfmpeg() { return !FindProgram("ffmpeg").empty() && !FindProgram("ffprobe").empty(); }

bool IsVideoExtension(const std::string& ext) {
    return ext == "mp4" || ext == "mov" || ext == "mkv" || ext == "webm" || ext == "avi" || ext == "m4v";
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, Pipe pipe) {
    IgnoreSigpipe();
    const std::string program = FindProgram(argv.at(0));
    if (program.empty()) {
        throw ToolError(argv[0], "program not found on PATH (install ffmpeg for video input and output)");
    }
    const char* tmpdir = std::getenv("TMPDIR");
    const std::string logDir = tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
    int errFd = open(logDir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (errFd < 0) {
        // No unnamed files here: a named one, unlinked at once.
        std::string name = logDir + "/raycurtain-ffmpeg-XXXXXX";
        errFd = mkostemp(name.data(), O_CLOEXEC);
        if (errFd >= 0) unlink(name.c_str());
    }
    if (errFd < 0) throw ToolError(argv[0], "cannot create a log file: " + ErrnoText(errno));
    stderrFd_ = errFd;

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        close(stderrFd_);
        stderrFd_ = -1;
        throw ToolError(argv[0], "cannot create a pipe: " + ErrnoText(errno));
    }
    // Frames are megabytes: a larger pipe lets ffmpeg and the tool each move
    // a frame in a few calls instead of waking the other every 64 KiB. The
    // default size stays where the system refuses.
    fcntl(fds[0], F_SETPIPE_SZ, kPipeBytes);
    const int childEnd = pipe == Pipe::ToChild ? fds[0] : fds[1];
    fd_ = pipe == Pipe::ToChild ? fds[1] : fds[0];

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, childEnd, pipe == Pipe::ToChild ? 0 : 1);
    if (pipe == Pipe::ToChild) {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_adddup2(&actions, errFd, 2);

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(childEnd);
    if (rc != 0) {
        close(fd_);
        fd_ = -1;
        pid_ = -1;
        throw ToolError(argv[0], "cannot start: " + ErrnoText(rc));
    }
}

std::string RunCapture(const std::vector<std::string>& argv, int& status, std::string& errors) {
    ChildProcess child(argv, ChildProcess::Pipe::FromChild);
    std::string out;
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(child.fd(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        out.append(buffer, static_cast<size_t>(n));
    }
    child.ClosePipe();
    status = child.Wait();
    errors = child.StderrTail();
    return out;
}

ChildProcess::~ChildProcess() {
    ClosePipe();
    if (pid_ > 0 && !reaped_) {
        Kill();
        Wait();
    }
    if (stderrFd_ >= 0) close(stderrFd_);
}

void ChildProcess::ClosePipe() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

void ChildProcess::Kill(int signal) {
    if (pid_ > 0 && !reaped_) kill(pid_, signal);
}

int ChildProcess::Wait() {
    if (pid_ <= 0) return -1;
    if (reaped_) return status_;
    int raw = 0;
    while (waitpid(pid_, &raw, 0) < 0) {
        if (errno != EINTR) {
            raw = 0;
            break;
        }
    }
    reaped_ = true;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + (WIFSIGNALED(raw) ? WTERMSIG(raw) : 0);
    return status_;
}

std::string ChildProcess::StderrText() const {
    constexpr off_t kMost = 64 * 1024;
    struct stat st {};
    if (stderrFd_ < 0 || fstat(stderrFd_, &st) != 0) return {};
    const off_t from = st.st_size > kMost ? st.st_size - kMost : 0;
    std::string text(static_cast<size_t>(st.st_size - from), '\0');
    const ssize_t n = pread(stderrFd_, text.data(), text.size(), from);
    text.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return text;
}

std::string ChildProcess::StderrTail() const {
    std::stringstream in(StderrText());
    std::string line, last;
    while (std::getline(in, line)) {
        if (!line.empty()) last = line;
    }
    return last;
}

namespace {

// The streams ffprobe's default writer lists, each as its "key=value" lines.
using ProbeStream = std::vector<std::pair<std::string, std::string>>;
std::vector<ProbeStream> ProbeStreams(const std::string& path, const std::vector<std::string>& query) {
    int status = 0;
    std::string errors;
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    argv.insert(argv.end(), query.begin(), query.end());
    argv.insert(argv.end(), {"-of", "default", FileUrl(path)});
    const std::string out = RunCapture(argv, status, errors);
    if (status != 0) {
        throw ToolError(path, "not a readable video" + (errors.empty() ? std::string() : " (" + errors + ")"));
    }
    std::vector<ProbeStream> streams;
    std::stringstream lines(out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "[STREAM]") streams.emplace_back();
        const size_t eq = line.find('=');
        if (eq != std::string::npos && !streams.empty()) {
            streams.back().emplace_back(line.substr(0, eq), line.substr(eq + 1));
        }
    }
    return streams;
}

std::string FieldOf(const ProbeStream& stream, const std::string& key) {
    for (const auto& [k, v] : stream) {
        if (k == key) return v;
    }
    return {};
}

int64_t ToCount(const std::string& text) {
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && v >= 0 ? static_cast<int64_t>(v) : -1;
}

}  // namespace

VideoInfo ProbeVideo(const std::string& path) {
    if (access(path.c_str(), R_OK) != 0) {
        throw ToolError(path, errno == ENOENT ? "no such file" : std::string("cannot read: ") + ErrnoText(errno));
    }
    if (FindProgram("ffprobe").empty()) {
        throw ToolError(path, "reading video needs ffprobe and ffmpeg, which are not on PATH");
    }
    // One run for every stream: the first video stream's picture and the
    // presence of sound. Counting the packets reads the whole file (without
    // decoding it), so a truncated file gives the frames it really holds.
    const std::vector<ProbeStream> streams = ProbeStreams(
        path, {"-count_packets", "-show_entries",
               "stream=codec_type,width,height,pix_fmt,bits_per_raw_sample,r_frame_rate,avg_frame_rate,nb_frames,"
               "nb_read_packets,sample_aspect_ratio:stream_side_data=rotation"});
    VideoInfo info;
    std::string pixFmt;
    int rawBits = 0;
    FrameRate realRate, averageRate;
    double rotation = 0.0;
    const ProbeStream* video = nullptr;
    for (const ProbeStream& stream : streams) {
        const std::string type = FieldOf(stream, "codec_type");
        if (type == "audio") info.hasAudio = true;
        if (type == "video" && video == nullptr) video = &stream;
    }
    for (const auto& [key, value] : video != nullptr ? *video : ProbeStream{}) {
        if (key == "width") info.width = std::atoi(value.c_str());
        if (key == "height") info.height = std::atoi(value.c_str());
        if (key == "pix_fmt") pixFmt = value;
        if (key == "bits_per_raw_sample") rawBits = std::atoi(value.c_str());
        if (key == "r_frame_rate") realRate = ParseFrameRate(value);
        if (key == "avg_frame_rate") averageRate = ParseFrameRate(value);
        if (key == "nb_frames") info.listed = ToCount(value);
        if (key == "nb_read_packets") info.frames = std::max<int64_t>(0, ToCount(value));
        if (key == "rotation") rotation = std::atof(value.c_str());
        if (key == "sample_aspect_ratio") {
            const size_t colon = value.find(':');
            const int64_t num = colon == std::string::npos ? 0 : ToCount(value.substr(0, colon));
            const int64_t den = colon == std::string::npos ? 0 : ToCount(value.substr(colon + 1));
            // 0:1 and N/A: not given, square.
            if (num > 0 && den > 0) info.sarNum = num, info.sarDen = den;
        }
    }
    if (info.width <= 0 || info.height <= 0) throw ToolError(path, "not a readable video (no video stream)");
    // Phone clips: ffmpeg's decoder turns the picture upright by a quarter
    // turn or a half; other angles it cannot, and neither can the tool.
    const long turn = std::lround(rotation);
    if (std::fabs(rotation - static_cast<double>(turn)) > 1e-6 || turn % 90 != 0) {
        throw ToolError(path, "its rotation metadata turns the picture by " + std::to_string(rotation) +
                                  " degrees; only quarter turns can be read (rotate the clip first)");
    }
    info.rotation = static_cast<int>(((turn % 360) + 360) % 360);
    if (info.rotation == 90 || info.rotation == 270) std::swap(info.width, info.height);
    // The rate ffmpeg itself gives a stream without one of its own.
    info.rate = realRate.known() ? realRate : averageRate.known() ? averageRate : FrameRate{25, 1};
    info.constantRate = realRate.known() && averageRate.known() && realRate.num * averageRate.den == averageRate.num * realRate.den;
    info.bits = rawBits > 8 || DescribePixelFormat(pixFmt).depth > 8 ? 16 : 8;
    return info;
}

namespace {

// The filter that scales and lays a decoded picture into the fit's frame,
// in the pipe's RGBA so that scaling runs in the working depth. Numbers only.
std::string FitFilter(const FitGeometry& fit, int bits) {
    const auto n = [](int32_t v) { return std::to_string(v); };
    std::string graph = std::string("format=") + (bits == 16 ? "rgba64le" : "rgba") + ",scale=" + n(fit.scaledWidth) +
                        ":" + n(fit.scaledHeight) + ":flags=bicubic+accurate_rnd+full_chroma_int,setsar=1";
    if (fit.scaledWidth > fit.width || fit.scaledHeight > fit.height) {
        graph += ",crop=" + n(std::min(fit.width, fit.scaledWidth)) + ":" + n(std::min(fit.height, fit.scaledHeight)) +
                 ":" + n(std::max(0, -fit.x)) + ":" + n(std::max(0, -fit.y));
    }
    if (fit.scaledWidth < fit.width || fit.scaledHeight < fit.height) {
        graph += ",pad=" + n(fit.width) + ":" + n(fit.height) + ":" + n(std::max(0, fit.x)) + ":" +
                 n(std::max(0, fit.y)) + ":color=black@0";
    }
    return graph;
}

}  // namespace

VideoReader::VideoReader(const std::string& path, const VideoInfo& probed, int bits, unsigned threads,
                         const FitGeometry* fit, int64_t first)
    : path_(path), info_(probed), bits_(bits) {
    if (fit != nullptr) {
        info_.width = fit->width;
        info_.height = fit->height;
        info_.sarNum = info_.sarDen = 1;
    }
    CheckFrameMemory(path, info_.width, info_.height, bits == 16 ? 8u : 0u);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-nostats", "-v", "error"};
    // ffmpeg's own choice (a thread a core and more) holds back the first
    // frame until each thread has one and takes the cores the render and the
    // encoder need; a few threads decode 1080p H.264 faster than those two
    // take it. Every decoder gives the same pictures at any thread count.
    argv.insert(argv.end(), {"-threads", std::to_string(threads > 0 ? threads : kDecoderThreads)});
    // A constant rate pinned to the probed one: frame k is the picture at k / rate.
    // Starting at a frame: ffmpeg decodes from the key frame before it and
    // drops what lies before a time half a frame early, so the first frame
    // kept is that frame whatever the rounding of the time; its timestamp
    // then becomes 0, and the constant rate below gives the rest.
    std::string filter = fit != nullptr ? FitFilter(*fit, bits) : std::string();
    if (first > 0) {
        char at[64];
        std::snprintf(at, sizeof at, "%.9f",
                      (static_cast<double>(first) - 0.5) * static_cast<double>(info_.rate.den) /
                          static_cast<double>(info_.rate.num));
        argv.insert(argv.end(), {"-ss", at});
        filter = "setpts=PTS-STARTPTS" + (filter.empty() ? std::string() : "," + filter);
    }
    argv.insert(argv.end(), {"-i", FileUrl(path), "-map", "0:v:0"});
    if (!filter.empty()) argv.insert(argv.end(), {"-vf", filter});
    argv.insert(argv.end(), {"-fps_mode", "cfr", "-r", FormatFrameRate(info_.rate), "-f", "rawvideo", "-pix_fmt",
                             bits == 16 ? "rgba64le" : "rgba", "-"});
    child_ = std::make_unique<ChildProcess>(argv, ChildProcess::Pipe::FromChild);
    // 8-bit frames are read straight into the working frame.
    if (bits == 16) buffer_.resize(static_cast<size_t>(info_.width) * static_cast<size_t>(info_.height) * 8u);
    conversion_ = ConversionPool(bits);
    if (info_.listed > info_.frames) {
        Warn(path, "the file is truncated: its header lists " + std::to_string(info_.listed) + " frames, " +
                       std::to_string(info_.frames) + " are present");
    }
}

VideoReader::~VideoReader() {
    // A decoder whose frames are no longer wanted writes nothing else: it
    // is ended at once rather than left to wind down, which takes ffmpeg a
    // tenth of a second the tool would wait for.
    if (child_) child_->Kill(SIGKILL);
}

bool VideoReader::Next(Image& image) {
    if (ended_) return false;
    if (image.width != info_.width || image.height != info_.height || image.bits != bits_) {
        image = Image::Make(info_.width, info_.height, bits_);
    }
    const size_t count = image.PixelCount();
    uint8_t* const target = bits_ == 16 ? buffer_.data() : reinterpret_cast<uint8_t*>(image.p8.data());
    size_t got = 0;
    if (!ReadAll(child_->fd(), target, count * (bits_ == 16 ? 8u : 4u), got)) {
        ended_ = true;
        child_->ClosePipe();
        const int status = child_->Wait();
        const std::string tail = child_->StderrTail();
        if (status != 0 || frames_ == 0) {
            throw ToolError(path_, "ffmpeg could not decode the video" + (tail.empty() ? std::string() : " (" + tail + ")"));
        }
        if (got != 0) throw ToolError(path_, "the video's last frame is incomplete");
        // ffmpeg goes on past damaged data and exits 0; what it said is passed on.
        if (!tail.empty()) Warn(path_, "the decoder reported errors (damaged or truncated file?): " + tail);
        return false;
    }
    if (bits_ == 16) {
        InBands(*conversion_, image.width, image.height, [&](size_t first, size_t end) {
            for (size_t i = first; i < end; ++i) {
                const uint8_t* s = &buffer_[i * 8];
                auto ch = [s](int c) {
                    return FileToWork16(static_cast<uint16_t>(s[2 * c] | (s[2 * c + 1] << 8)));
                };
                image.p16[i] = Pixel16{ch(3), ch(0), ch(1), ch(2)};
            }
        });
    } else {
        hostkit::RgbaToPixels(target, image.p8.data(), count);
    }
    ++frames_;
    return true;
}

VideoReader::VideoReader(const std::string& path, int bits, unsigned threads)
    : VideoReader(path, ProbeVideo(path), bits, threads) {}

const std::vector<std::string>& ArgbEncodeFormats() {
    static const std::vector<std::string> formats = {"bgra", "yuv420p", "yuv444p", "yuva420p", "yuva444p10le"};
    return formats;
}

namespace {

std::string SecondsText(double seconds) {
    char text[64];
    std::snprintf(text, sizeof text, "%.6f", seconds);
    return text;
}

}  // namespace

// The audio inputs and the filter graph that cuts, aligns and mixes them
// into "[aout]". The graph holds only numbers.
void AddAudioArgs(const AudioMix& mix, const std::string& codec, int firstInput, std::vector<std::string>& inputs,
                  std::vector<std::string>& outputs) {
    if (mix.parts.empty()) return;
    std::string graph;
    for (size_t i = 0; i < mix.parts.size(); ++i) {
        const AudioPart& part = mix.parts[i];
        inputs.insert(inputs.end(), {"-i", FileUrl(part.path)});
        // Cut, restart at 0, one common format, silence up to the part's length.
        graph += "[" + std::to_string(static_cast<size_t>(firstInput) + i) + ":a:0]atrim=start=" + SecondsText(part.start) +
                 ":duration=" + SecondsText(part.duration) +
                 ",asetpts=PTS-STARTPTS,aresample=48000,aformat=sample_fmts=fltp:channel_layouts=stereo,apad=whole_dur=" +
                 SecondsText(part.duration) + ",atrim=duration=" + SecondsText(part.duration) + "[p" +
                 std::to_string(i) + "];";
    }
    if (mix.parts.size() == 2) {
        graph += "[p0][p1]acrossfade=d=" + SecondsText(mix.crossfade) + "[mixed];";
    } else {
        const int64_t delay = std::llround(mix.parts[0].offset * 48000.0);
        graph += "[p0]adelay=delays=" + std::to_string(delay) + "S:all=1[mixed];";
    }
    graph += "[mixed]apad=whole_dur=" + SecondsText(mix.total) + ",atrim=duration=" + SecondsText(mix.total) + "[aout]";
    outputs.insert(outputs.end(), {"-filter_complex", graph, "-map", "0:v:0", "-map", "[aout]", "-c:a", codec});
    if (codec == "aac" || codec == "libopus") outputs.insert(outputs.end(), {"-b:a", "192k"});
}


struct VideoWriter::Impl {
    std::string path;
    int32_t width = 0, height = 0;
    int32_t writtenWidth = 0, writtenHeight = 0;
    int bits = 8;
    bool workingLayout = false;  // frames go to ffmpeg as they are ("argb")
    int64_t frames = 0;
    StagedOutput output;
    StagedOutput::File file;
    std::unique_ptr<ChildProcess> child;
    std::vector<uint8_t> buffer;
    std::unique_ptr<standin::ThreadPool> conversion;  // 16 bits only
    bool finished = false;
    Impl(const std::string& p, const OutputOptions& options) : path(p), output(p, options), file(output.Create()) {}

    // Why ffmpeg's output is not usable, in a user's words where ffmpeg
    // names a system error.
    std::string Reason(const std::string& what) const {
        const std::string log = child->StderrText();
        if (log.find("No space left on device") != std::string::npos) return "cannot write: no space left on device";
        if (log.find("Disk quota exceeded") != std::string::npos) return "cannot write: disk quota exceeded";
        // ffmpeg does not always say why a write failed; a full file
        // system is the common cause and the one the user can act on.
        struct statvfs fs {};
        if (statvfs(ParentOf(file.path).c_str(), &fs) == 0 && fs.f_bavail == 0) {
            return "cannot write: no space left on device";
        }
        const std::string tail = child->StderrTail();
        return what + (tail.empty() ? std::string() : " (" + tail + ")");
    }
    [[noreturn]] void Fail(const std::string& reason) {
        output.Drop(file);
        output.Discard();
        throw ToolError(path, reason);
    }
};

bool VideoWriter::HoldsAlpha(const std::string& path, const VideoEncoding& encoding, int bits) {
    return ChooseEncoding(path, encoding.codec, encoding.pixFmt, bits).holdsAlpha;
}

int32_t VideoWriter::writtenWidth() const { return impl_->writtenWidth; }
int32_t VideoWriter::writtenHeight() const { return impl_->writtenHeight; }

namespace {

// The encoder's arguments for the choice: format (an odd size in a
// subsampled one made 4:4:4 or padded), profile, quality, the codec's
// tuning, the container's flags. Fills in the size written.
std::vector<std::string> CodecArgs(const std::string& path, EncodingChoice choice, const VideoEncoding& encoding,
                                   int32_t width, int32_t height, int32_t& writtenWidth, int32_t& writtenHeight,
                                   std::string& pixFmt) {
    const std::string& codec = choice.codecName;
    std::vector<std::string> args = {"-c:v", codec};
    writtenWidth = width;
    writtenHeight = height;
    const bool halfWidth = choice.facts.chromaShiftX > 0, halfHeight = choice.facts.chromaShiftY > 0;
    const bool odd = (halfWidth && width % 2 != 0) || (halfHeight && height % 2 != 0);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    if (odd && choice.codec != nullptr && choice.codec->evenChroma) {
        if (encoding.pixFmt.empty()) {
            // Every pixel kept, at the size of the input.
            choice.pixFmt = "yuv444p";
            choice.profile.clear();
            Warn(path, size + " is odd and " + codec + " takes 4:2:0 only at even sizes: written as 4:4:4 (yuv444p) "
                       "at " + size + "; some players play only 4:2:0 (--pix-fmt yuv420p pads to an even size instead)");
        } else {
            writtenWidth = halfWidth ? (width + 1) / 2 * 2 : width;
            writtenHeight = halfHeight ? (height + 1) / 2 * 2 : height;
            args.insert(args.end(), {"-vf", "pad=" + std::to_string(writtenWidth) + ":" + std::to_string(writtenHeight)});
            Warn(path, size + " is odd and " + choice.pixFmt + " needs even sizes: padded with black to " +
                           std::to_string(writtenWidth) + "x" + std::to_string(writtenHeight));
        }
    }
    pixFmt = choice.pixFmt;
    if (!choice.pixFmt.empty()) args.insert(args.end(), {"-pix_fmt", choice.pixFmt});
    if (!choice.profile.empty()) args.insert(args.end(), {"-profile:v", choice.profile});
    const VideoCodec* known = choice.codec;
    if (choice.defaultCodec && known != nullptr) {
        for (const std::string_view a : known->tuning) {
            if (!a.empty()) args.emplace_back(a);
        }
    }
    const std::string ext(choice.container->ext);
    if (!encoding.bitrate.empty()) {
        args.insert(args.end(), {"-b:v", encoding.bitrate});
    } else {
        const std::string crf = !encoding.crf.empty()                      ? encoding.crf
                                : choice.defaultCodec && known != nullptr ? std::string(known->crf)
                                                                          : std::string();
        if (!crf.empty()) args.insert(args.end(), {"-crf", crf});
        // VP9 is in constant quality mode only with no bitrate target.
        if (!crf.empty() && codec == "libvpx-vp9") args.insert(args.end(), {"-b:v", "0"});
    }
    if (encoding.threads > 0) args.insert(args.end(), {"-threads", std::to_string(encoding.threads)});
    const bool isoMedia = choice.container->muxer == "mp4" || choice.container->muxer == "mov";
    if (known != nullptr && isoMedia && !known->mp4Tag.empty()) args.insert(args.end(), {"-tag:v", std::string(known->mp4Tag)});
    if (choice.container->muxer == "mp4") args.insert(args.end(), {"-movflags", "+faststart"});
    args.insert(args.end(), encoding.extraArgs.begin(), encoding.extraArgs.end());
    args.insert(args.end(), {"-f", std::string(choice.container->muxer)});
    return args;
}

}  // namespace

VideoWriter::VideoWriter(const std::string& path, int32_t width, int32_t height, int bits, FrameRate rate,
                         const VideoEncoding& encoding, const OutputOptions& output) {
    const EncodingChoice choice = ChooseEncoding(path, encoding.codec, encoding.pixFmt, bits);
    if (FindProgram("ffmpeg").empty()) throw ToolError(path, "writing video needs ffmpeg, which is not on PATH");
    int32_t writtenWidth = width, writtenHeight = height;
    std::string pixFmt;
    const std::vector<std::string> codecArgs =
        CodecArgs(path, choice, encoding, width, height, writtenWidth, writtenHeight, pixFmt);
    const std::string size = std::to_string(width) + "x" + std::to_string(height);

    impl_ = std::make_unique<Impl>(path, output);
    impl_->writtenWidth = writtenWidth;
    impl_->writtenHeight = writtenHeight;
    impl_->width = width;
    impl_->height = height;
    impl_->bits = bits;
    // 8-bit frames go as they are where ffmpeg makes the same file of them
    // as of rgba; filters or arguments of the user's own see rgba.
    const auto& direct = ArgbEncodeFormats();
    impl_->workingLayout = bits == 8 && encoding.extraArgs.empty() && writtenWidth == width &&
                           writtenHeight == height && std::find(direct.begin(), direct.end(), pixFmt) != direct.end();
    // -y: the file is the one made in the private directory; ffmpeg
    // truncates it in place (Finish checks it is still that file).
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-nostats", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt",
                                     bits == 16 ? "rgba64le" : impl_->workingLayout ? "argb" : "rgba", "-s", size, "-framerate",
                                     FormatFrameRate(rate), "-i", "-"};
    std::vector<std::string> audioOut;
    AddAudioArgs(encoding.audio, std::string(choice.container->audioCodec), 1, argv, audioOut);
    if (encoding.audio.parts.empty()) {
        // ffmpeg reads a lone input on its main thread, between encoding one
        // frame and the next, so the pipe (at most 1 MiB for a user) stalls
        // the frames behind it; with a second input every input gets a
        // reader thread of its own. This one is a hundredth of a second of
        // silence that is never mapped: the file holds only the video.
        argv.insert(argv.end(), {"-f", "lavfi", "-i", "anullsrc=d=0.01"});
        audioOut.insert(audioOut.end(), {"-map", "0:v:0"});
    }
    argv.insert(argv.end(), audioOut.begin(), audioOut.end());
    argv.insert(argv.end(), codecArgs.begin(), codecArgs.end());
    argv.push_back(FileUrl(impl_->file.path));
    impl_->child = std::make_unique<ChildProcess>(argv, ChildProcess::Pipe::ToChild);
    impl_->output.SetWriterProcess(impl_->child->pid());
    if (!impl_->workingLayout) {
        impl_->buffer.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * (bits == 16 ? 8u : 4u));
        impl_->conversion = ConversionPool(bits);
    }
}

VideoWriter::~VideoWriter() {
    if (impl_ && !impl_->finished) {
        impl_->child->ClosePipe();
        impl_->child->Kill();
        impl_->child->Wait();
        impl_->output.SetWriterProcess(0);
        impl_->output.Drop(impl_->file);
        impl_->output.Discard();
    }
}

void VideoWriter::Write(const Image& image) {
    Impl& d = *impl_;
    if (image.width != d.width || image.height != d.height || image.bits != d.bits) {
        throw ToolError(d.path, "frame size or depth changed within the video");
    }
    const size_t count = image.PixelCount();
    const uint8_t* data = d.buffer.data();
    if (d.bits == 16) {
        InBands(*d.conversion, image.width, image.height, [&](size_t first, size_t end) {
            for (size_t i = first; i < end; ++i) {
                const Pixel16& p = image.p16[i];
                uint8_t* o = &d.buffer[i * 8];
                const uint16_t v[4] = {WorkToFile16(p.red), WorkToFile16(p.green), WorkToFile16(p.blue),
                                       WorkToFile16(p.alpha)};
                for (int c = 0; c < 4; ++c) {
                    o[2 * c] = static_cast<uint8_t>(v[c] & 0xFF);
                    o[2 * c + 1] = static_cast<uint8_t>(v[c] >> 8);
                }
            }
        });
    } else if (d.workingLayout) {
        data = reinterpret_cast<const uint8_t*>(image.p8.data());
    } else {
        hostkit::PixelsToRgba(image.p8.data(), d.buffer.data(), count);
    }
    if (!WriteAll(d.child->fd(), data, image.Bytes())) {
        d.child->ClosePipe();
        d.child->Wait();
        d.output.SetWriterProcess(0);
        d.finished = true;
        d.Fail(d.Reason("ffmpeg stopped accepting frames"));
    }
    ++d.frames;
}

void VideoWriter::Finish() {
    Impl& d = *impl_;
    d.child->ClosePipe();
    const int status = d.child->Wait();
    d.output.SetWriterProcess(0);
    d.finished = true;
    if (d.file.fd >= 0) {
        try {
            d.output.CheckPlace();
        } catch (...) {
            d.output.Drop(d.file);
            throw;
        }
    }
    if (status != 0) d.Fail(d.Reason("ffmpeg failed to encode the video"));
    // ffmpeg can end with status 0 after a failed write (a full disk while
    // writing the trailer): the finished file must hold every frame.
    int probeStatus = 0;
    std::string probeErrors;
    const std::string counted =
        RunCapture({"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_packets", "-show_entries",
                    "stream=nb_read_packets", "-of", "default=noprint_wrappers=1:nokey=1", FileUrl(d.file.path)},
                   probeStatus, probeErrors);
    const long long packets = std::atoll(counted.c_str());
    if (probeStatus != 0 || packets != d.frames) {
        d.Fail(d.Reason("the finished video holds " + std::to_string(packets) + " of " + std::to_string(d.frames) +
                        " frames"));
    }
    d.output.Seal(d.file);
    d.output.Commit();
}

}  // namespace raycurtain
