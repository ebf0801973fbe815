/*
 * Reads and writes whole small files. A read checks the opened file's size against the limit
 * before allocating a buffer, and a write goes to an AtomicFile's temporary path, committed only
 * once the stream has closed without error.
 */
#include "batch/small_file.h"

#include "common/error.h"
#include "media/atomic_output.h"
#include "media/image_formats.h"

#include <fstream>

namespace raycurtain {

std::string SizeText(uint64_t bytes) {
    // The largest unit that divides evenly wins, so the text stays exact: 1572864 gives "1536
    // KiB", and 1000 gives "1000 bytes".
    if (bytes % (uint64_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes % (uint64_t{1} << 10) == 0) return std::to_string(bytes >> 10) + " KiB";
    return std::to_string(bytes) + " bytes";
}

std::string ReadSmallFile(const std::string& path, uint64_t limit, const std::string& what) {
    const InputFile file(path);  // refuses FIFOs, devices and directories without reading
    if (file.size() > limit) {
        throw ToolError(path, "is " + std::to_string(file.size()) + " bytes, more than " + what + " may be (" +
                                  SizeText(limit) + ")");
    }
    // What fstat saw when it was opened, and not a byte more.
    std::string text(static_cast<size_t>(file.size()), '\0');
    // A short read shrinks the text, so no filler zeros reach the caller.
    text.resize(file.ReadAt(0, text.data(), text.size()));
    return text;
}

void WriteSmallFile(const std::string& path, const std::string& text, const std::string& what) {
    AtomicFile file(path);
    {
        std::ofstream out(file.tempPath(), std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the buffer, so a late failure such as a full disk shows in the check
        // before Commit.
        out.close();
        if (!out) throw ToolError(path, "cannot write " + what);
    }
    file.Commit();
}

}  // namespace raycurtain
