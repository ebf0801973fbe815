// The batch's own small files on shared storage (the manifest, sidecars,
// claims, failure records, submission markers) are read through one door:
// a regular file of bounded size. A FIFO would block the task forever and a
// device (or a link to /dev/zero) would be read without end, so anything
// but a regular file is refused before a byte is read.
#pragma once

#include <cstdint>
#include <string>

namespace raycurtain {

// The whole file. Throws ToolError(path, reason) when it is missing,
// unreadable, not a regular file, or larger than limit bytes ("what" names
// it in the reason: "a manifest", "a sidecar").
std::string ReadSmallFile(const std::string& path, uint64_t limit, const std::string& what);

// Writes text as the whole file at path, atomically (a temporary beside
// it, renamed into place); throws ToolError(path, "cannot write " + what).
void WriteSmallFile(const std::string& path, const std::string& text, const std::string& what);

// "64 MiB", "512 KiB": limits as messages state them.
std::string SizeText(uint64_t bytes);

}  // namespace raycurtain
