// The tool's own messages go to a private copy of stderr, so that noise
// printed by image libraries directly on file descriptor 2 (libpng prints
// its errors itself) can be silenced while they run: the tool reports every
// failure once, in its own words.
#pragma once

#include <cstdio>
#include <string>

namespace raycurtain {

// The stream for the tool's messages and progress (stderr's original target).
std::FILE* Console();

// One line "raycurtain: warning: <thing>: <reason>" on the console: something
// the user should know about that does not stop the run (a damaged input,
// a changed output format).
void Warn(const std::string& thing, const std::string& reason);

// From the first begin to the last matching end (on any thread),
// descriptor 2 goes to /dev/null. The image codec module keeps its quiet
// spans through these.
void BeginQuietStderr();
void EndQuietStderr();

// While one of these lives, descriptor 2 goes to /dev/null.
class QuietStderr {
public:
    QuietStderr() { BeginQuietStderr(); }
    ~QuietStderr() { EndQuietStderr(); }
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;
};

}  // namespace raycurtain
