// Staged output: an output (one file, or every frame of an image sequence)
// is written into a private directory (mode 0700, a random name, created
// exclusively) beside its final name, and renamed into place only once every
// file in it is complete and synced. Nobody else can plant a file or a link
// in that directory, so any program handed a path in it (ffmpeg, the image
// library) writes only where it was meant to. A sequence commits as a whole:
// until the last frame is complete the previous sequence stays exactly as it
// was.
//
// The directory is named ".<output name>.raycurtain-tmp-<pid>-<random>" and
// locked (flock) while the run lives, so a later run to the same output
// recognises one whose process died (SIGKILL) and removes it. SIGINT,
// SIGTERM and SIGHUP remove the run's directories before the process ends
// (interrupt_cleanup.h).
#pragma once

#include "media/output_options.h"

#include <sys/types.h>

#include <memory>
#include <string>

namespace raycurtain {

// An output being written: one file, or the frames of a sequence pattern.
// Without Commit(), the destructor removes everything it staged.
class StagedOutput {
public:
    StagedOutput(const std::string& output, const OutputOptions& options);  // throws ToolError
    ~StagedOutput();
    StagedOutput(const StagedOutput&) = delete;
    StagedOutput& operator=(const StagedOutput&) = delete;

    // A file staged for one final file of the output: for a single output
    // its own name, for a sequence the frame's name (pattern.Format(n)).
    struct File {
        std::string name;     // final file name, no directory
        std::string path;     // where to write it now (inside the private directory)
        std::string display;  // the final path, for messages
        int fd = -1;          // open for reading and writing, O_CLOEXEC
    };
    // Creates the staged file (exclusively, not following links); safe to
    // call from several threads. An empty name is a single output's own.
    File Create(const std::string& name = {});
    // Checks what was written to file.fd (or by another program to
    // file.path: it must still be the file Create made), syncs it, gives it
    // the replaced file's permissions and closes it. Throws ToolError naming
    // the final path and the reason (e.g. "no space left on device").
    void Seal(File& file);
    // Closes and forgets a staged file (a failed frame); Commit refuses then.
    void Drop(File& file);

    // Renames every sealed file into place (an interrupt waits until all
    // are), removes stale frames a sequence leaves beyond the new ones, and
    // syncs the directory. Throws ToolError; everything staged is removed
    // then and the previous output stays as it was.
    void Commit();
    void Discard();

    const std::string& output() const;
    // Throws ToolError (and discards) when the output's directory is no
    // longer where it was: renamed or removed while the run wrote.
    void CheckPlace();
    // The ffmpeg (or other) child that writes into the private directory:
    // killed before the directory is removed on an interrupt.
    void SetWriterProcess(pid_t pid);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One file written through a staged output: the simple form for writers that
// take a path. Without Commit() the destructor removes the temporary.
class AtomicFile {
public:
    explicit AtomicFile(const std::string& finalPath, const OutputOptions& options = {Overwrite::Always});
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const std::string& tempPath() const { return file_.path; }
    int fd() const { return file_.fd; }
    const std::string& finalPath() const { return final_; }
    StagedOutput& staged() { return staged_; }
    // Checks and syncs the temporary, renames it to the final name; throws ToolError.
    void Commit();
    // Removes the temporary file now.
    void Discard();

private:
    std::string final_;
    StagedOutput staged_;
    StagedOutput::File file_;
};

}  // namespace raycurtain
