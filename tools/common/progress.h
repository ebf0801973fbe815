// Progress of a run on stderr: a bar redrawn in place on a terminal, a plain
// line every tenth of the way otherwise, nothing when quiet.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace raycurtain {

class Progress {
public:
    enum class Mode { Quiet, Bar, Lines };
    static Mode ModeFor(bool quiet, std::FILE* stream);  // Bar when stream is a terminal

    Progress(std::string label, int64_t total, Mode mode, std::FILE* stream = stderr);
    void Update(int64_t done);  // frames finished so far
    // Every frame is done; says "finishing..." for what follows (the
    // encoder's end, the checks of the output), which can take seconds.
    void Finishing();
    void Finish();              // ends the bar's line

    // "[####      ]  12/48 frames  23.4 fps  0:03 left" (width = bar cells).
    static std::string Line(int64_t done, int64_t total, double seconds, int width);

private:
    std::string label_;
    int64_t total_;
    Mode mode_;
    std::FILE* stream_;
    std::chrono::steady_clock::time_point start_;
    int64_t lastTenth_ = -1;
    bool finished_ = false;
    int64_t done_ = 0;
};

}  // namespace raycurtain
