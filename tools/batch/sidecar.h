// What produced a finished output: a small JSON file beside it with the
// hash of everything that decides its pixels, the frames it holds, and every
// file it consists of with its size and a hash of its first and last bytes.
// A rerun (or a requeued task) skips an output whose sidecar matches what is
// on disk, file for file, and redoes anything else: a sidecar that names
// other files, fewer or more than the output has, is not its record.
#pragma once

#include "batch/entry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace raycurtain {

// Sidecars list every frame of a sequence: a few hundred thousand frames
// fit; a larger file is not a sidecar of ours.
inline constexpr uint64_t kMaxSidecarBytes = uint64_t{64} << 20;

struct SidecarFile {
    std::string name;  // in the sidecar's folder
    uint64_t bytes = 0;
    std::string check;  // SHA-256 of the first and last kCheckBytes (the whole of a small file)
};

struct Sidecar {
    std::string entryHash;
    int64_t first = 0, last = 0;  // frames of the entry the output holds
    int32_t width = 0, height = 0;
    int bits = 8;
    std::string node;             // who made it, for the status
    int64_t attempt = 0;
    int64_t time = 0;
    std::vector<SidecarFile> files;
};

// "<output>.raycurtain.json" (for a sequence, beside its frames).
std::string SidecarPath(const std::string& output);

// Records files (paths in one folder) as the finished output; written
// atomically, after the output itself is in place.
void WriteSidecar(const std::string& output, Sidecar sidecar, const std::vector<std::string>& files);

// The sidecar of output if it records hash for frames first..last, names
// exactly the files the output consists of (OutputFiles for frames first..last),
// and each is a regular file with its recorded size and check; nothing
// otherwise (missing, unreadable, not a regular file, too large, another
// entry's, partial, tampered).
std::optional<Sidecar> ReadFinished(const std::string& output, const std::string& hash, int64_t first, int64_t last);

// Lower-case hex SHA-256.
std::string Sha256Hex(std::string_view data);
// Throws ToolError(path, ...) when the file cannot be read.
std::string FileSha256(const std::string& path);

// The hash of what decides an entry's output: the module (its file's hash),
// the inputs (path, size and modification time of each file), the output's
// name and every setting; the thread count is left out, it changes no bit.
std::string EntryHash(const BatchEntry& entry, const std::string& moduleHash);

}  // namespace raycurtain
