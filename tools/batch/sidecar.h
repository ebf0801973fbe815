// What produced a finished output: a small JSON file beside it with the
// hash of everything that decides its pixels, the frames it holds and the
// size of every file it consists of. A rerun (or a requeued task) skips an
// output whose sidecar matches and redoes anything else.
#pragma once

#include "batch/entry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace raycurtain {

struct Sidecar {
    std::string entryHash;
    int64_t first = 0, last = 0;  // frames of the entry the output holds
    int32_t width = 0, height = 0;
    int bits = 8;
    std::vector<std::pair<std::string, uint64_t>> files;  // names in the sidecar's folder, bytes
};

// "<output>.raycurtain.json" (for a sequence, beside its frames).
std::string SidecarPath(const std::string& output);

// Records files (paths in one folder) as the finished output; written
// atomically, after the output itself is in place.
void WriteSidecar(const std::string& output, Sidecar sidecar, const std::vector<std::string>& files);

// The sidecar of output if it records hash for frames first..last and every
// file it lists is present with its recorded size; nothing otherwise
// (missing, unreadable, another entry's, partial).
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
