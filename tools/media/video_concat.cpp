/*
 * Plans how separately encoded segments become one output, and carries out a join that copies the
 * pictures. PlanSegments runs nothing: it looks up the output's container and default codec and
 * turns the codec's join rule into a plan. ConcatVideos writes the parts into a temporary list,
 * has ffmpeg read that list into a temporary output, counts the frames there and only then
 * commits. Each failure on the way throws before the commit.
 */
#include "media/video_concat.h"

#include "common/text.h"

#include "common/error.h"
#include "media/atomic_output.h"
#include "media/ffmpeg.h"
#include "media/video_codecs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

namespace raycurtain {

namespace {

// The concat list quotes every name: inside single quotes only the quote
// itself needs escaping ('\''). The list is line-based, so a name holding a
// line break cannot be listed at all.
std::string ListLine(const std::string& part) {
    if (part.find_first_of("\r\n") != std::string::npos) {
        throw ToolError(part, "a file name with a line break cannot be joined");
    }
    // An absolute name leaves nothing to be resolved against a directory, since the list lies in
    // /tmp and not beside the parts.
    return "file " + SingleQuoted("file:" + fs::absolute(part).string()) + "\n";
}

// Owns the list on disk and removes it on destruction, so the object must live until ffmpeg has
// exited. It is not copyable, because two owners would unlink the same name.
class ListFile {
public:
    explicit ListFile(const std::string& text) {
        char name[] = "/tmp/raycurtain-concat-XXXXXX";
        // mkostemp fills in the X's in place, hence the writable array; O_CLOEXEC keeps the
        // descriptor out of the ffmpeg process started later.
        const int fd = mkostemp(name, O_CLOEXEC);
        if (fd < 0) throw ToolError("concat", std::string("cannot create a list file: ") + ErrnoText(errno));
        path_ = name;
        size_t done = 0;
        // write may take only part of the text, so each round goes on from done. A result of 0
        // counts as a failure, which keeps the loop from spinning.
        while (done < text.size()) {
            const ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fd);
                throw ToolError(path_, std::string("cannot write the list file: ") + ErrnoText(errno));
            }
            done += static_cast<size_t>(n);
        }
        // Some file systems report a failed write only at close, so its result counts too.
        if (close(fd) != 0) throw ToolError(path_, std::string("cannot write the list file: ") + ErrnoText(errno));
    }
    ~ListFile() { unlink(path_.c_str()); }
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

SegmentPlan PlanSegments(const std::string& output, bool exactJoin) {
    SegmentPlan plan;
    plan.extension = ".mkv";
    const VideoContainer* container = IsVideoExtension(Extension(output)) ? FindContainerFor(output) : nullptr;
    const VideoCodec* codec = container != nullptr ? FindCodec(container->codec) : nullptr;
    // An image sequence and an unknown container both end up here, with all flags of the plan
    // still false.
    if (codec == nullptr) {
        plan.why = "frames of an image sequence are written from lossless segments";
        return plan;
    }
    plan.why = std::string(codec->name) + ": " + std::string(codec->joinWhy);
    // For a CopyAtKeyFrame codec and out.mp4 without exactJoin, segments are .mp4 files that are
    // stream copied, and exact stays false. With exactJoin the next branch keeps .mkv segments and
    // leaves streamCopy false.
    if (codec->join == SegmentJoin::Copy || (codec->join == SegmentJoin::CopyAtKeyFrame && !exactJoin)) {
        plan.extension = "." + Extension(output);
        plan.finalCodec = plan.streamCopy = true;
        plan.exact = codec->join == SegmentJoin::Copy;
    } else if (codec->join == SegmentJoin::CopyAtKeyFrame) {
        plan.why = std::string(codec->name) + ": the exact join asked for: lossless segments, encoded once at the join";
        plan.exact = true;
    } else {
        plan.exact = true;
    }
    return plan;
}

void ConcatVideos(const std::vector<std::string>& parts, const std::string& path, int64_t expectedFrames,
                  const AudioMix& audio) {
    if (parts.empty()) throw ToolError(path, "nothing to join");
    const VideoContainer* container = FindContainerFor(path);
    if (container == nullptr) throw ToolError(path, "unknown video type ." + Extension(path));
    std::string text = "ffconcat version 1.0\n";
    for (const std::string& part : parts) text += ListLine(part);
    const ListFile list(text);
    AtomicFile file(path);
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-nostats", "-v", "error", "-y", "-f", "concat", "-safe", "0",
                                     "-i", "file:" + list.path()};
    std::vector<std::string> outputs;
    if (audio.parts.empty()) {
        // Maps only the video of the list, so sound inside the parts does not reach the output.
        outputs = {"-map", "0:v"};
    } else {
        // Sources go into argv and output options into outputs; ffmpeg needs all inputs ahead of
        // the output's options, so the two are put together only afterwards.
        AddAudioArgs(audio, std::string(container->audioCodec), 1, argv, outputs);
    }
    outputs.insert(outputs.end(), {"-c:v", "copy"});
    // Moves the mp4 index to the front, so that playback can begin before the whole file has
    // arrived.
    if (container->muxer == "mp4") outputs.insert(outputs.end(), {"-movflags", "+faststart"});
    outputs.insert(outputs.end(), {"-f", std::string(container->muxer), "file:" + file.tempPath()});
    argv.insert(argv.end(), outputs.begin(), outputs.end());
    ChildProcess child(argv, ChildProcess::Pipe::FromChild);
    char buffer[4096];
    // Reads to the end and drops the data, so that ffmpeg cannot block on a full pipe; an
    // interrupted read is repeated.
    while (true) {
        const ssize_t n = read(child.fd(), buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    child.ClosePipe();
    if (child.Wait() != 0) {
        const std::string tail = child.StderrTail();
        throw ToolError(path, "ffmpeg could not join the parts" + (tail.empty() ? std::string() : " (" + tail + ")"));
    }
    // A zero exit status does not prove that every part was read whole. With 240 frames expected
    // and 239 found, this throws and Commit is not reached.
    const int64_t frames = ProbeVideo(file.tempPath()).frames;
    if (frames != expectedFrames) {
        throw ToolError(path, "the joined video holds " + std::to_string(frames) + " frames, not " +
                                  std::to_string(expectedFrames));
    }
    file.Commit();
}

}  // namespace raycurtain
