#include "media/video_concat.h"

#include "common/text.h"

#include "common/error.h"
#include "media/atomic_output.h"
#include "media/ffmpeg.h"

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
    return "file " + SingleQuoted("file:" + fs::absolute(part).string()) + "\n";
}

class ListFile {
public:
    explicit ListFile(const std::string& text) {
        char name[] = "/tmp/raycurtain-concat-XXXXXX";
        const int fd = mkostemp(name, O_CLOEXEC);
        if (fd < 0) throw ToolError("concat", std::string("cannot create a list file: ") + std::strerror(errno));
        path_ = name;
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                close(fd);
                throw ToolError(path_, std::string("cannot write the list file: ") + std::strerror(errno));
            }
            done += static_cast<size_t>(n);
        }
        if (close(fd) != 0) throw ToolError(path_, std::string("cannot write the list file: ") + std::strerror(errno));
    }
    ~ListFile() { unlink(path_.c_str()); }
    ListFile(const ListFile&) = delete;
    ListFile& operator=(const ListFile&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace

void ConcatVideos(const std::vector<std::string>& parts, const std::string& path, int64_t expectedFrames) {
    if (parts.empty()) throw ToolError(path, "nothing to join");
    std::string text = "ffconcat version 1.0\n";
    for (const std::string& part : parts) text += ListLine(part);
    const ListFile list(text);
    AtomicFile file(path);
    ChildProcess child({"ffmpeg", "-nostdin", "-nostats", "-v", "error", "-y", "-f", "concat", "-safe", "0", "-i",
                        "file:" + list.path(), "-map", "0:v", "-c", "copy", "file:" + file.tempPath()},
                       ChildProcess::Pipe::FromChild);
    char buffer[4096];
    while (true) {
        const ssize_t n = read(child.fd(), buffer, sizeof buffer);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
    }
    child.ClosePipe();
    if (child.Wait() != 0) {
        const std::string tail = child.StderrTail();
        throw ToolError(path, "ffmpeg could not join the parts" + (tail.empty() ? std::string() : " (" + tail + ")"));
    }
    const int64_t frames = ProbeVideo(file.tempPath()).frames;
    if (frames != expectedFrames) {
        throw ToolError(path, "the joined video holds " + std::to_string(frames) + " frames, not " +
                                  std::to_string(expectedFrames));
    }
    file.Commit();
}

}  // namespace raycurtain
