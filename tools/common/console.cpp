#include "common/console.h"

#include "common/error.h"

#include <fcntl.h>
#include <unistd.h>

#include <mutex>

namespace raycurtain {

namespace {

std::mutex quietMutex;
int quietDepth = 0;
int savedFd = -1;

}  // namespace

std::FILE* Console() {
    static std::FILE* stream = [] {
        const int fd = fcntl(2, F_DUPFD_CLOEXEC, 3);
        std::FILE* s = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (s == nullptr) return stderr;
        setvbuf(s, nullptr, _IOLBF, 0);
        return s;
    }();
    return stream;
}

namespace {

// A composed text holds a thing and a reason: twice one part's room.
constexpr size_t kComposedMax = 2 * kMessagePartMax;

void PrintLine(const char* kind, const std::string& text) {
    // On a terminal the progress bar may be half a line: clear it first; it
    // is drawn again on the next frame.
    static const bool terminal = isatty(fileno(Console())) != 0;
    std::fprintf(Console(), "%sraycurtain: %s%s\n", terminal ? "\r\x1b[K" : "", kind, text.c_str());
}

}  // namespace

void Warn(const std::string& thing, const std::string& reason) {
    PrintLine("warning: ", MessageText(thing) + ": " + MessageText(reason));
}

void PrintError(const std::string& thing, const std::string& reason) {
    PrintLine("error: ", MessageText(thing) + ": " + MessageText(reason));
}

void PrintError(const std::string& text) { PrintLine("error: ", MessageText(text, kComposedMax)); }

void PrintNote(const std::string& text) { PrintLine("", MessageText(text, kComposedMax)); }

void BeginQuietStderr() {
    Console();  // the copy must exist before descriptor 2 is redirected
    std::lock_guard lock(quietMutex);
    if (quietDepth++ > 0) return;
    std::fflush(stderr);
    savedFd = fcntl(2, F_DUPFD_CLOEXEC, 3);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (savedFd >= 0 && null >= 0) dup2(null, 2);
    if (null >= 0) close(null);
}

void EndQuietStderr() {
    std::lock_guard lock(quietMutex);
    if (--quietDepth > 0) return;
    std::fflush(stderr);
    if (savedFd >= 0) {
        dup2(savedFd, 2);
        close(savedFd);
        savedFd = -1;
    }
}

}  // namespace raycurtain
