// Output files appear whole or not at all: everything is written to a
// temporary file in the destination directory and renamed over the final
// name once complete (rename is atomic within one file system).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace raycurtain {

class AtomicFile {
public:
    explicit AtomicFile(std::string finalPath);
    ~AtomicFile();  // removes the temporary file unless committed
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& tempPath() const { return temp_; }
    const std::string& finalPath() const { return final_; }
    // Renames the temporary file to the final name; throws ToolError.
    void Commit();
    // Removes the temporary file now.
    void Discard();

private:
    std::string final_;
    std::string temp_;
    int slot_ = -1;  // entry in the interrupt clean-up list, -1 = none
    bool done_ = false;
};

// Removes the temporary files that a killed writer (SIGKILL, a lost node)
// left beside these final paths. Only the process that owns the outputs may
// call it: a writer still running would lose its temporary too.
void RemoveStaleTemporaries(const std::vector<std::string>& finalPaths);

// On SIGINT, SIGTERM or SIGHUP, removes the temporary files of every
// AtomicFile not yet committed or discarded, then ends the process by that
// signal, so an interrupted run leaves no half-written file behind.
void RemoveTemporaryFilesOnInterrupt();

// Fails with a ToolError naming the path when a file could not be created
// there: missing or non-directory parent, no write permission, or the path is
// a directory.
void CheckOutputPath(const std::string& path);

// Whether two paths name the same file (existing or not).
bool SamePath(const std::string& a, const std::string& b);

// Lower-case extension without the dot ("png"), empty when none.
std::string Extension(const std::string& path);

// An image sequence name with one frame-number field: "%d" or "%0Nd"
// (N up to 9). The pattern is parsed here and never used as a printf format.
struct SequencePattern {
    std::string prefix;
    std::string suffix;
    int width = 0;  // zero-padded digits; 0 = as many as needed

    static bool Looks(const std::string& text);  // contains a frame field
    static SequencePattern Parse(const std::string& text);  // throws ToolError
    std::string Format(int64_t frame) const;
    std::string Text() const;
};

}  // namespace raycurtain
