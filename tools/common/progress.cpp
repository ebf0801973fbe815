/*
 * Reports how many frames are done, with speed and time, in a mode fixed at construction. Update
 * records the count and measures the time since the constructor, Line turns both into text, and
 * the mode decides whether that text overwrites the current line or goes on a new one. Finishing
 * shows the count of the last Update again; Finish ends the bar's line and silences later calls of
 * either.
 */
#include "common/progress.h"

#include <unistd.h>

#include <cmath>

namespace raycurtain {

namespace {

// Minutes are not split into hours: 75.4 seconds give "1:15" and 3600 give "60:00".
std::string Clock(double seconds) {
    const long s = std::lround(seconds < 0 ? 0 : seconds);
    char text[32];
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

}  // namespace

Progress::Mode Progress::ModeFor(bool quiet, std::FILE* stream) {
    if (quiet) return Mode::Quiet;
    return isatty(fileno(stream)) ? Mode::Bar : Mode::Lines;
}

Progress::Progress(std::string label, int64_t total, Mode mode, std::FILE* stream)
    : label_(std::move(label)), total_(total), mode_(mode), stream_(stream),
      start_(std::chrono::steady_clock::now()) {}

std::string Progress::Line(int64_t done, int64_t total, double seconds, int width) {
    std::string bar;
    if (width > 0) {
        // 12 of 48 frames with 10 cells fill 120 / 48 = 2 of them; rounding down keeps the bar
        // from looking full before done reaches total.
        const int64_t filled = total > 0 ? done * width / total : 0;
        bar = "[" + std::string(static_cast<size_t>(filled), '#') +
              std::string(static_cast<size_t>(width - filled), ' ') + "]  ";
    }
    const double fps = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
    char text[128];
    std::snprintf(text, sizeof text, "%lld/%lld frames  %.1f fps", static_cast<long long>(done),
                  static_cast<long long>(total), fps);
    std::string line = bar + text;
    if (done > 0 && done < total && fps > 0) {
        line += "  " + Clock(static_cast<double>(total - done) / fps) + " left";
    } else if (done >= total) {
        line += "  " + Clock(seconds) + " total";
    }
    return line;
}

void Progress::Update(int64_t done) {
    done_ = done;
    if (mode_ == Mode::Quiet) return;
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (mode_ == Mode::Bar) {
        // The carriage return overwrites the previous line, and \x1b[K erases what is left of a
        // longer one.
        std::fprintf(stream_, "\r%s %s\x1b[K", label_.c_str(), Line(done, total_, seconds, 30).c_str());
        std::fflush(stream_);
        return;
    }
    // lastTenth_ starts at -1, so an update at 0 frames prints too. Of 48 frames the next line
    // comes at 5, as 50 / 48 = 1. A total of 0 gives a constant 10 and thus a single line.
    const int64_t tenth = total_ > 0 ? done * 10 / total_ : 10;
    if (tenth != lastTenth_) {
        lastTenth_ = tenth;
        std::fprintf(stream_, "%s %s\n", label_.c_str(), Line(done, total_, seconds, 0).c_str());
        std::fflush(stream_);
    }
}

void Progress::Finishing() {
    if (mode_ == Mode::Quiet || finished_) return;
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    if (mode_ == Mode::Bar) {
        std::fprintf(stream_, "\r%s %s  finishing...\x1b[K", label_.c_str(), Line(done_, total_, seconds, 30).c_str());
    } else {
        std::fprintf(stream_, "%s finishing...\n", label_.c_str());
    }
    std::fflush(stream_);
}

void Progress::Finish() {
    if (finished_) return;
    finished_ = true;
    if (mode_ == Mode::Bar) {
        std::fputc('\n', stream_);
        std::fflush(stream_);
    }
}

}  // namespace raycurtain
