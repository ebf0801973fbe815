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

// Every message the tool prints is one of these lines, each part bounded and
// escaped as MessageText (error.h) gives it.
//
// "raycurtain: warning: <thing>: <reason>": something the user should know
// about that does not stop the run (a damaged input, a changed output format).
void Warn(const std::string& thing, const std::string& reason);
// "raycurtain: error: <thing>: <reason>".
void PrintError(const std::string& thing, const std::string& reason);
// "raycurtain: error: <text>", for a message composed elsewhere.
void PrintError(const std::string& text);
// "raycurtain: <text>": what a run did.
void PrintNote(const std::string& text);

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
