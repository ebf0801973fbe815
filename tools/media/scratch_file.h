// A private temporary file that never has a name another program could
// find or an exit could leave behind: the spools of standard input and
// output.
#pragma once

#include <string>

namespace raycurtain {

class ScratchFile {
public:
    // Made in $TMPDIR (else /tmp) without a name (O_TMPFILE); where the file
    // system cannot, under a random name removed at once, with SIGINT,
    // SIGTERM and SIGHUP held back in between. Throws ToolError(what, ...).
    explicit ScratchFile(const std::string& what);
    ~ScratchFile();
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;

    int fd() const { return fd_; }
    // A path that opens the file (/proc/self/fd/N), for readers that take one.
    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

}  // namespace raycurtain
