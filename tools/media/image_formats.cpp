#include "media/image_formats.h"

#include "common/error.h"
#include "media/atomic_output.h"
#include "common/memory_limit.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace raycurtain {

namespace {

using namespace std::literals;

constexpr ImageFormat kFormats[] = {
    {"PNG", "png", {"png"}, {"\x89PNG\r\n\x1a\n"sv}},
    {"JPEG", "jpeg", {"jpg", "jpeg"}, {"\xff\xd8\xff"sv}},
    {"TIFF", "tiff", {"tif", "tiff"}, {"II*\0"sv, "MM\0*"sv, "II+\0"sv, "MM\0+"sv}},
    {"OpenEXR", "openexr", {"exr"}, {"\x76\x2f\x31\x01"sv}},
    {"PNM", "pnm", {"ppm", "pgm", "pbm", "pnm"}, {"P1"sv, "P2"sv, "P3"sv, "P4"sv, "P5"sv, "P6"sv}},
};

constexpr size_t kLongestSignature = 8;

const char* FileKind(mode_t mode) {
    if (S_ISDIR(mode)) return "is a directory";
    if (S_ISFIFO(mode)) return "is a pipe (FIFO), not a regular file";
    if (S_ISCHR(mode)) return "is a character device, not a regular file";
    if (S_ISBLK(mode)) return "is a block device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

bool StartsWith(const ImageFormat& format, std::string_view head) {
    for (std::string_view signature : format.signatures) {
        if (!signature.empty() && head.substr(0, signature.size()) == signature) return true;
    }
    return false;
}

uint32_t Big32(const unsigned char* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}
uint32_t Big16(const unsigned char* p) { return (uint32_t{p[0]} << 8) | uint32_t{p[1]}; }

[[noreturn]] void Truncated(const std::string& path, const std::string& what, uint64_t claims, uint64_t left) {
    throw ToolError(path, "cannot read the pixels (damaged or truncated: " + what + " claims " +
                              std::to_string(claims) + " bytes, the file has " + std::to_string(left) + " left)");
}

// Walks every chunk: libpng reserves a text or palette chunk's whole claimed
// length before reading it, so no chunk may claim more than the file holds.
HeaderFacts WalkPng(const std::string& path, const InputFile& file) {
    HeaderFacts facts;
    uint64_t at = 8;
    bool first = true;
    for (;;) {
        unsigned char head[8 + 13];
        const size_t got = file.ReadAt(at, head, sizeof head);
        if (got < 8) {
            if (first) throw ToolError(path, "not a readable image (the PNG header ends early)");
            throw ToolError(path, "cannot read the pixels (truncated: the PNG ends without its IEND chunk)");
        }
        const uint64_t length = Big32(head);
        const std::string type(reinterpret_cast<const char*>(head + 4), 4);
        const uint64_t left = file.size() - at - 8;
        if (length > 0x7fffffffu || length + 4 > left) Truncated(path, "PNG chunk " + type, length, left);
        if (first) {
            if (type != "IHDR" || length != 13 || got < sizeof head) {
                throw ToolError(path, "not a readable image (a PNG starts with its IHDR chunk)");
            }
            const unsigned char* h = head + 8;
            facts.width = Big32(h);
            facts.height = Big32(h + 4);
            const int bitDepth = h[8], colourType = h[9], interlace = h[12];
            switch (colourType) {
            case 0: facts.channels = 1; break;
            case 4: facts.channels = 2; break;
            case 2: facts.channels = 3; break;
            default: facts.channels = 4; break;  // palette (with transparency) or RGBA
            }
            if (interlace != 0) {
                // Interlaced PNGs are decoded whole, at the file's sample size.
                facts.libraryBytesPerPixel = static_cast<uint64_t>(facts.channels) * (bitDepth > 8 ? 2 : 1);
            }
            first = false;
        }
        if (type == "IEND") return facts;
        at += 12 + length;
    }
}

// Walks the markers up to the frame header. A progressive JPEG's decoder
// holds every coefficient of the image (two bytes a sample) before the
// first row comes out.
HeaderFacts WalkJpeg(const std::string& path, const InputFile& file) {
    HeaderFacts facts;
    uint64_t at = 2;
    for (;;) {
        unsigned char m[2];
        if (file.ReadAt(at, m, 2) < 2) {
            throw ToolError(path, "cannot read the pixels (truncated: the JPEG ends before its frame header)");
        }
        if (m[0] != 0xff) throw ToolError(path, "not a readable image (damaged JPEG: a marker was expected)");
        const unsigned marker = m[1];
        if (marker == 0xff) {  // fill byte
            ++at;
            continue;
        }
        at += 2;
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) continue;  // no length
        if (marker == 0xd9 || marker == 0xda) {
            throw ToolError(path, "not a readable image (the JPEG has no frame header before its data)");
        }
        unsigned char len[2];
        if (file.ReadAt(at, len, 2) < 2) Truncated(path, "a JPEG segment", 2, file.size() - at);
        const uint64_t length = Big16(len);
        const uint64_t left = file.size() - at;
        if (length < 2 || length > left) Truncated(path, "a JPEG segment", length, left);
        const bool frameHeader = marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (frameHeader) {
            unsigned char sof[6];
            if (length < 8 || file.ReadAt(at + 2, sof, 6) < 6) {
                throw ToolError(path, "not a readable image (damaged JPEG frame header)");
            }
            facts.height = Big16(sof + 1);
            facts.width = Big16(sof + 3);
            facts.channels = sof[5];
            if (facts.height == 0) {
                throw ToolError(path, "not a readable image (the JPEG gives its height after the data, which is not supported)");
            }
            const bool progressive = marker == 0xc2 || marker == 0xc6 || marker == 0xca || marker == 0xce;
            if (progressive) facts.libraryBytesPerPixel = 2 * static_cast<uint64_t>(facts.channels);
            return facts;
        }
        at += length;
    }
}

uint32_t Little32(const unsigned char* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

// The bytes an attribute of a fixed-size type holds. The EXR library reads
// such a value by its type, not by the size the file states, so a file whose
// stated size differs would be read from elsewhere than a walk by the sizes.
uint64_t FixedExrSize(std::string_view type) {
    struct Fixed {
        std::string_view type;
        uint64_t bytes;
    };
    static constexpr Fixed kFixed[] = {
        {"box2i", 16}, {"box2f", 16}, {"chromaticities", 32}, {"compression", 1}, {"double", 8},
        {"envmap", 1}, {"float", 4}, {"int", 4}, {"keycode", 28}, {"lineOrder", 1}, {"m33f", 36},
        {"m33d", 72}, {"m44f", 64}, {"m44d", 128}, {"rational", 8}, {"tiledesc", 9}, {"timecode", 8},
        {"v2i", 8}, {"v2f", 8}, {"v2d", 16}, {"v3i", 12}, {"v3f", 12}, {"v3d", 24}, {"deepImageState", 1},
    };
    for (const Fixed& f : kFixed) {
        if (f.type == type) return f.bytes;
    }
    return 0;
}

// Walks the header's attributes: the EXR library reserves an unknown
// attribute's stated size and a preview's stated pixels before reading them,
// so none may claim more than the file holds, and every attribute must hold
// exactly what its type reads, so that the library reads where the walk
// did. Multi-part files have one header after another, ended by an empty one.
void WalkExr(const std::string& path, const InputFile& file) {
    unsigned char version[4];
    if (file.ReadAt(4, version, 4) < 4) throw ToolError(path, "not a readable image (the OpenEXR header ends early)");
    const bool multiPart = (version[1] & 0x10) != 0;
    const size_t longestName = (version[1] & 0x04) != 0 ? 255 : 31;
    const auto damaged = [&](const std::string& what) {
        return ToolError(path, "not a readable image (damaged OpenEXR header: " + what + ")");
    };
    uint64_t at = 8;
    // Reads a NUL-terminated name at `from`; false for the empty name.
    auto name = [&](uint64_t& from, std::string& text) {
        text.clear();
        for (;;) {
            char c = 0;
            if (file.ReadAt(from, &c, 1) < 1) {
                throw ToolError(path, "cannot read the pixels (truncated: the OpenEXR header ends early)");
            }
            ++from;
            if (c == '\0') return !text.empty();
            if (text.size() >= longestName) throw damaged("a name is too long");
            text.push_back(c);
        }
    };
    std::string attribute, type, channel;
    for (;;) {
        bool any = false;
        // A tiled part: the library makes its tile buffers as it opens the
        // file, from the stated tile size and the channels, whatever the
        // image's own size.
        uint64_t tileWidth = 0, tileHeight = 0, channels = 0;
        while (name(at, attribute)) {
            any = true;
            if (!name(at, type)) throw damaged("attribute " + attribute + " has no type");
            unsigned char size[4];
            if (file.ReadAt(at, size, 4) < 4) Truncated(path, "OpenEXR attribute " + attribute, 4, file.size() - at);
            at += 4;
            const uint64_t length = Little32(size);
            const uint64_t left = file.size() - at;
            if (length > 0x7fffffffu || length > left) Truncated(path, "OpenEXR attribute " + attribute, length, left);
            uint64_t holds = length;
            if (const uint64_t fixed = FixedExrSize(type); fixed != 0) {
                holds = fixed;
            } else if (type == "chlist") {
                // Channel names, each followed by 16 bytes, then an empty name.
                uint64_t end = at;
                channels = 0;
                while (name(end, channel)) end += 16, ++channels;
                holds = end - at;
            } else if (type == "preview") {
                unsigned char dims[8];
                if (length < 8 || file.ReadAt(at, dims, 8) < 8) throw damaged("preview " + attribute);
                holds = 8 + 4 * uint64_t{Little32(dims)} * uint64_t{Little32(dims + 4)};
            }
            if (holds != length) {
                throw damaged("attribute " + attribute + " of type " + type + " states " + std::to_string(length) +
                              " bytes and holds " + std::to_string(holds));
            }
            if (type == "tiledesc") {
                unsigned char tiles[8];
                if (file.ReadAt(at, tiles, 8) < 8) throw damaged("tile description " + attribute);
                tileWidth = Little32(tiles), tileHeight = Little32(tiles + 4);
            }
            at += length;
        }
        if (tileWidth != 0 || tileHeight != 0) {
            if (tileWidth == 0 || tileHeight == 0) throw damaged("a tile size of zero");
            // Up to 4 bytes a sample, and about as much again for the
            // compressor's own buffer.
            CheckRenderMemory(path, RenderMemory{static_cast<int64_t>(tileWidth), static_cast<int64_t>(tileHeight),
                                                 8 * std::max<uint64_t>(channels, 1), 0});
        }
        if (!multiPart || !any) return;
    }
}

}  // namespace

std::span<const ImageFormat> InputFormats() { return kFormats; }

const ImageFormat* InputFormatFor(std::string_view extension) {
    if (extension.empty()) return nullptr;  // unused extension slots are empty
    for (const ImageFormat& format : kFormats) {
        if (std::find(format.extensions.begin(), format.extensions.end(), extension) != format.extensions.end()) {
            return &format;
        }
    }
    return nullptr;
}

std::string InputFormatList() {
    std::string text;
    for (const ImageFormat& format : kFormats) {
        if (!text.empty()) text += ", ";
        text += std::string(format.name) + " (";
        bool firstExt = true;
        for (std::string_view ext : format.extensions) {
            if (ext.empty()) continue;
            text += (firstExt ? "." : " .") + std::string(ext);
            firstExt = false;
        }
        text += ")";
    }
    return text;
}

InputFile::InputFile(const std::string& path) {
    // O_NONBLOCK: opening a FIFO must not wait for a writer; the file is
    // refused below anyway, and a regular file ignores the flag.
    fd_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        const int error = errno;
        if (error == ENOENT) throw ToolError(path, "no such file");
        if (error == EISDIR) throw ToolError(path, "is a directory");
        throw ToolError(path, std::string("cannot read: ") + ErrnoText(error));
    }
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
        const int error = errno;
        ::close(fd_);
        throw ToolError(path, std::string("cannot read: ") + ErrnoText(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd_);
        throw ToolError(path, FileKind(st.st_mode));
    }
    size_ = static_cast<uint64_t>(st.st_size);
}

InputFile::~InputFile() {
    if (fd_ >= 0) ::close(fd_);
}

size_t InputFile::ReadAt(uint64_t offset, void* into, size_t count) const {
    size_t done = 0;
    while (done < count && offset + done < size_) {
        const ssize_t n = ::pread(fd_, static_cast<char*>(into) + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

const ImageFormat* InputFormatOf(const InputFile& file) {
    char head[kLongestSignature];
    const std::string_view start(head, file.ReadAt(0, head, sizeof head));
    for (const ImageFormat& format : kFormats) {
        if (StartsWith(format, start)) return &format;
    }
    return nullptr;
}

HeaderFacts CheckHeader(const std::string& path, const ImageFormat& format, const InputFile& file) {
    if (file.size() == 0) throw ToolError(path, "not a readable image (the file is empty)");
    const ImageFormat* content = InputFormatOf(file);
    if (content != &format) {
        if (content != nullptr) {
            throw ToolError(path, "the content is " + std::string(content->name) + ", not " + std::string(format.name) +
                                      " as the file name says");
        }
        throw ToolError(path, "not a readable image (the content is not " + std::string(format.name) +
                                  " as the file name says)");
    }
    HeaderFacts facts;
    if (format.reader == "png") facts = WalkPng(path, file);
    if (format.reader == "jpeg") facts = WalkJpeg(path, file);
    if (format.reader == "openexr") WalkExr(path, file);
    // What the library allocates as it opens the file; the tool's own
    // buffers are counted by the reader and the commands.
    if (facts.libraryBytesPerPixel != 0) {
        CheckRenderMemory(path, RenderMemory{facts.width, facts.height, facts.libraryBytesPerPixel, 0});
    }
    return facts;
}

}  // namespace raycurtain
