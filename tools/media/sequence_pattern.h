// Image sequence names: "frame_%04d.png" parsed once, here, and never used
// as a printf format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace raycurtain {

// An image sequence name with one frame-number field: "%d" or "%0Nd"
// (N up to 9).
struct SequencePattern {
    std::string prefix;
    std::string suffix;
    int width = 0;  // zero-padded digits; 0 = as many as needed

    static bool Looks(const std::string& text);  // contains a frame field
    static SequencePattern Parse(const std::string& text);  // throws ToolError
    std::string Format(int64_t frame) const;
    std::string Text() const;
    // The frame numbers of the files that exist under exactly the names this
    // pattern gives, sorted. Throws ToolError when the directory cannot be read.
    std::vector<int64_t> Existing() const;
};

// The frame numbers, sorted, of the entries of a directory named exactly as
// `names` (a pattern without a directory part) names them. `what` names the
// output or input in the ToolError thrown when the directory cannot be read.
std::vector<int64_t> FramesIn(const std::string& dirPath, const SequencePattern& names, const std::string& what);
// The same for a directory open as dirFd (its position is not disturbed).
std::vector<int64_t> FramesInAt(int dirFd, const SequencePattern& names, const std::string& what);

}  // namespace raycurtain
