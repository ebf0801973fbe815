// The image formats the tool reads, and the checks every input file passes
// before the image library sees a byte of it.
//
// The image library picks a reader by a file's content and falls back to
// every reader it has, each with its own allocation habits; some reserve
// gigabytes for a header field of a few-hundred-byte file. So the tool uses
// only the readers of the formats below, chosen by the file's extension, and
// the content must be what the extension says. The formats whose libraries
// allocate from header fields before any pixel arrives (PNG text chunks,
// OpenEXR attributes, progressive JPEG coefficient buffers) have their
// headers walked here first, so a size claim is checked against the file's
// length and the memory limit before the library runs. The libraries' own
// limits cannot be reached through the image library, and a decoding child
// under an address-space cap would cost a process per frame and a copy of
// every frame through a pipe; the walks are a few reads per file.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace raycurtain {

struct ImageFormat {
    std::string_view name;    // as messages say it
    std::string_view reader;  // the image library's reader for it
    std::array<std::string_view, 4> extensions;  // lower case, without the dot; unused ones empty
    std::array<std::string_view, 6> signatures;  // the content starts with one of these
};

std::span<const ImageFormat> InputFormats();
// The format read from files with this extension (lower case), or null.
const ImageFormat* InputFormatFor(std::string_view extension);
// "PNG (.png), JPEG (.jpg .jpeg), ..." for messages and help.
std::string InputFormatList();

// An open input file: a regular file, opened without blocking (a FIFO or a
// device is refused before anything reads from it). Closed on destruction.
class InputFile {
public:
    // Throws ToolError(path, ...) for a missing, unreadable or non-regular file.
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int fd() const { return fd_; }
    uint64_t size() const { return size_; }
    // Reads up to count bytes at offset; returns how many were read.
    size_t ReadAt(uint64_t offset, void* into, size_t count) const;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

// The format whose signature the file's content starts with, or null.
const ImageFormat* InputFormatOf(const InputFile& file);

// What a header walk learnt; width 0 when the format's header is left to
// the image library.
struct HeaderFacts {
    int64_t width = 0, height = 0;
    int channels = 0;
    // Bytes a pixel the format's library holds besides the tool's buffers
    // (an interlaced PNG's whole image, a progressive JPEG's coefficients).
    uint64_t libraryBytesPerPixel = 0;
};

// Checks that the content is the format's (by its signature) and, for PNG,
// JPEG and OpenEXR, that the header's structure fits in the file; throws
// ToolError(path, ...) otherwise.
HeaderFacts CheckHeader(const std::string& path, const ImageFormat& format, const InputFile& file);

}  // namespace raycurtain
