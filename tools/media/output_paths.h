// Where an output goes: the name resolved through links (with the kernel's
// rule for links in shared directories) and its directory found.
#pragma once

#include "media/sequence_pattern.h"

#include <sys/stat.h>

#include <string>

namespace raycurtain {

// An output with the links of its last part followed (written through a
// link to its target) and the directory resolved.
struct ResolvedOutput {
    std::string dir;   // real path of the directory
    std::string name;  // file name, or the sequence pattern's file name
    bool sequence = false;
    SequencePattern frames;  // for a sequence: the pattern of frame file names
};

// Throws ToolError naming `output` when it cannot be written where it
// points: an empty name, a directory, a missing directory, another user's
// link in a shared (sticky, world-writable) directory.
ResolvedOutput ResolveOutput(const std::string& output);

// Whether a file's link at `name` in a directory is one the kernel refuses
// to follow there (protected_symlinks): the directory is sticky and
// world-writable, and the link is neither ours nor the directory owner's.
bool IsForeignLinkInSharedDir(const struct stat& link, const struct stat& dir);

// A frame of a sequence, in the directory the user wrote the pattern with
// (for messages).
std::string FramePath(const std::string& pattern, const std::string& name);

// Fails with a ToolError naming the path when a file could not be created
// there: missing or non-directory parent, no write permission, or the path is
// a directory.
void CheckOutputPath(const std::string& path);

}  // namespace raycurtain
