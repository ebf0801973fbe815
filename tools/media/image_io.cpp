// Image files: the tool's side. The checks before the image library sees a
// byte, standard input and output, and the staged outputs are here; the
// decoding and encoding run in the image codec module (image_codec.h),
// loaded on the first call that needs it, so that commands without image
// files never load the image library.
#include "media/image_io.h"

#include "media/atomic_output.h"
#include "media/image_codec.h"
#include "media/image_formats.h"
#include "media/scratch_file.h"
#include "common/console.h"
#include "common/error.h"
#include "common/memory_limit.h"
#include "common/thread_room.h"

#include <hostkit/module_path.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

// A program that links the codec's code itself (the image fuzzer) uses it
// directly; every other one loads the module.
#pragma weak zt_raycurtain_image_codec

namespace raycurtain {

namespace {

const ImageCodecServices kServices{
    Warn, BeginQuietStderr, EndQuietStderr, MemoryLimitMiB, CheckFrameMemory, Extension, ErrnoText,
};

// The installed module when the tool runs from an installation (which never
// falls back to a build tree's), else the one built beside the tool.
std::string CodecPath() {
    // A program's installed parts sit in the first of the installed folders
    // (<prefix>/lib/zt-raycurtain beside <prefix>/bin).
    const std::vector<fs::path> dirs = hostkit::InstalledDirs();
    std::error_code ec;
    if (!dirs.empty() && fs::is_directory(dirs.front(), ec)) {
        return (dirs.front() / ZT_RAYCURTAIN_IMAGE_CODEC_FILE).string();
    }
    return ZT_RAYCURTAIN_BUILD_IMAGE_CODEC;
}

struct LoadedCodec {
    const ImageCodec* codec = nullptr;
    std::string error;  // why there is none
};

// "<path>: <what dlopen said>", without the path twice.
std::string DlError(const std::string& path) {
    const char* said = dlerror();
    std::string reason = said != nullptr ? said : "unknown error";
    if (reason.starts_with(path + ": ")) reason.erase(0, path.size() + 2);
    return path + ": " + reason;
}

// The image library needs a logging library (through its volume-format
// dependency) whose initialiser starts a pool of this many threads as the
// library loads, and aborts the process (or hangs it, every signal blocked)
// when the system refuses one.
constexpr unsigned kImageLibraryLoadThreads = 4;

// Why loading the image library would fail under this user's limit on tasks,
// or empty: checked by starting as many threads first.
std::string LoadThreadShortfall() {
    const unsigned long limit = TaskLimit();
    if (limit == 0) return {};
    const unsigned could = ThreadsThatCanStart(kImageLibraryLoadThreads);
    if (could >= kImageLibraryLoadThreads) return {};
    return "the image library starts " + std::to_string(kImageLibraryLoadThreads) +
           " threads as it loads, and this user's limit on processes and threads (ulimit -u " + std::to_string(limit) +
           ") lets " + (could == 0 ? std::string("no") : "only " + std::to_string(could)) +
           " more start; raise it to at least " + std::to_string(limit + kImageLibraryLoadThreads - could) +
           " (the render's own threads need more), or end other processes of this user";
}

LoadedCodec LoadCodec() {
    using Entry = const ImageCodec* (*)(const ImageCodecServices*);
    Entry entry = zt_raycurtain_image_codec;
    std::string path = "the program itself";
    if (entry == nullptr) {
        path = CodecPath();
        if (std::string shortfall = LoadThreadShortfall(); !shortfall.empty()) return {nullptr, shortfall};
        // Never closed: the library keeps process-wide state (its settings,
        // its plug-in table) until exit.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) return {nullptr, DlError(path)};
        entry = reinterpret_cast<Entry>(dlsym(handle, kImageCodecEntry));
        if (entry == nullptr) return {nullptr, DlError(path)};
    }
    const ImageCodec* codec = entry(&kServices);
    if (codec == nullptr || codec->version != kImageCodecVersion || codec->tableBytes != sizeof(ImageCodec) ||
        codec->servicesBytes != sizeof(ImageCodecServices)) {
        return {nullptr, path + ": an image module of another version (" +
                             (codec != nullptr ? std::to_string(codec->version) : std::string("none")) +
                             ", this tool needs " + std::to_string(kImageCodecVersion) +
                             "); install the tool and its lib/zt-raycurtain folder together"};
    }
    return {codec, {}};
}

// The codec, loaded once for the whole process (on whichever thread needs
// it first). use is "read" or "write", for the message naming thing.
const ImageCodec& Codec(const std::string& thing, const char* use) {
    static const LoadedCodec loaded = LoadCodec();
    if (loaded.codec == nullptr) throw ToolError(thing, std::string("cannot ") + use + " images: " + loaded.error);
    return *loaded.codec;
}

// An input file opened and checked before the image library sees it: a
// regular file whose content is its format's, header walked. The format is
// the extension's, or the one given (standard input, which has no name to
// go by).
struct CheckedInput {
    InputFile file;
    const ImageFormat* format = nullptr;
    HeaderFacts facts;

    CheckedInput(const std::string& path, const ImageFormat* given) : file(path), format(given) {
        const std::string ext = Extension(path);
        if (format == nullptr) format = InputFormatFor(ext);
        if (format == nullptr) {
            throw ToolError(path, (ext.empty() ? std::string("no file extension") : "." + ext + " is not an image format the tool reads") +
                                      " (it reads " + InputFormatList() + ")");
        }
        facts = CheckHeader(path, *format, file);
    }
};

Image ReadImageAs(const std::string& path, const ImageFormat* format, ReadReport* report) {
    const CheckedInput input(path, format);
    ReadReport found;
    Image image = Codec(path, "read").read(path, input.file.fd(), *input.format, input.facts, found);
    if (report != nullptr) {
        *report = found;
    } else if (found.clamped > 0) {
        Warn(path, ClampedText(found));
    }
    return image;
}

}  // namespace

ImageInfo ProbeImage(const std::string& path) {
    const CheckedInput input(path, nullptr);
    return Codec(path, "read").probe(path, input.file.fd(), *input.format);
}

std::string ClampedText(const ReadReport& report) {
    return std::to_string(report.clamped) +
           " float values outside 0..1 (or NaN) were clamped: below 0 and NaN to 0, above 1 to 1";
}

Image ReadImage(const std::string& path, ReadReport* report) { return ReadImageAs(path, nullptr, report); }

namespace {

bool WriteAllTo(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

[[noreturn]] void StdoutFailed() {
    throw ToolError("stdout", errno == EPIPE ? std::string("the reader closed the pipe") : ErrnoText(errno));
}

}  // namespace

Image ReadImageFromStdin(ReadReport* report) {
    // The image library reads files by name; the type is the one the
    // content's signature names.
    // The spool has no name, so no exit leaves it behind; it holds no more
    // than the memory limit, which no image the tool can read exceeds (its
    // pixels alone, as the reader holds them, are counted against it).
    ScratchFile spool("stdin");
    const uint64_t most = MemoryLimitMiB() << 20;
    std::vector<char> buffer(1 << 16);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = read(0, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ToolError("stdin", std::string("cannot read: ") + ErrnoText(errno));
        if (n == 0) break;
        total += static_cast<uint64_t>(n);
        if (total > most) {
            throw ToolError("stdin", "more than " + std::to_string(MemoryLimitMiB()) +
                                         " MiB arrived, more than any image the memory limit lets the tool read (--max-memory)");
        }
        if (!WriteAllTo(spool.fd(), buffer.data(), static_cast<size_t>(n))) {
            throw ToolError("stdin", std::string("cannot hold the input: ") + ErrnoText(errno));
        }
    }
    if (total == 0) throw ToolError("stdin", "no image arrived on standard input");
    try {
        const ImageFormat* format = InputFormatOf(InputFile(spool.path()));
        if (format == nullptr) {
            throw ToolError("stdin", "not a readable image (not one of the types the tool reads: " + InputFormatList() + ")");
        }
        return ReadImageAs(spool.path(), format, report);
    } catch (const ToolError& e) {
        std::string reason = e.reason();
        for (size_t at = reason.find(spool.path()); at != std::string::npos; at = reason.find(spool.path())) {
            reason.replace(at, spool.path().size(), "stdin");
        }
        throw ToolError("stdin", reason);
    }
}

bool ImageFormatHoldsAlpha(const std::string& path) { return Codec(path, "write").holdsAlpha(path); }

uint64_t ImageWriteBytesPerPixel(const std::string& path) {
    // EXR: RGBA float, which the library converts to half before writing.
    // Others: RGBA at 16 bits at most.
    return Extension(path) == "exr" ? 4 * sizeof(float) + 4 * 2 : 4 * sizeof(uint16_t);
}

void EncodeImage(StagedOutput& output, StagedOutput::File& file, const Image& image, const OutputOptions& options) {
    try {
        Codec(file.display, "write").encode(file.fd, file.name, file.display, image, options);
    } catch (...) {
        output.Drop(file);
        throw;
    }
    output.Seal(file);
}

std::string EncodePng(const Image& image) { return Codec("png", "write").encodePng(image); }

Image ResizeImage(const Image& image, int32_t width, int32_t height) {
    if (image.width == width && image.height == height) return image;
    return Codec("resize", "scale").resize(image, width, height);
}

Image FitImage(const Image& image, const FitGeometry& fit) {
    const Image scaled = ResizeImage(image, fit.scaledWidth, fit.scaledHeight);
    if (fit.x == 0 && fit.y == 0 && fit.width == scaled.width && fit.height == scaled.height) return scaled;
    Image out = Image::Make(fit.width, fit.height, image.bits);  // transparent black
    const int32_t x0 = std::max(0, fit.x), x1 = std::min(fit.width, fit.x + scaled.width);
    const int32_t y0 = std::max(0, fit.y), y1 = std::min(fit.height, fit.y + scaled.height);
    if (x1 <= x0) return out;
    const size_t pixel = image.bits == 16 ? sizeof(Pixel16) : sizeof(Pixel8);
    const size_t run = static_cast<size_t>(x1 - x0) * pixel;
    for (int32_t y = y0; y < y1; ++y) {
        const size_t from = static_cast<size_t>(y - fit.y) * static_cast<size_t>(scaled.width) + static_cast<size_t>(x0 - fit.x);
        const size_t to = static_cast<size_t>(y) * static_cast<size_t>(fit.width) + static_cast<size_t>(x0);
        if (image.bits == 16) {
            std::memcpy(&out.p16[to], &scaled.p16[from], run);
        } else {
            std::memcpy(&out.p8[to], &scaled.p8[from], run);
        }
    }
    return out;
}

void WriteImage(const std::string& path, const Image& image, const OutputOptions& options) {
    StagedOutput output(path, options);
    StagedOutput::File file = output.Create();
    EncodeImage(output, file, image, options);
    output.Commit();
}

void WriteImage(const std::string& path, const Image& image) {
    OutputOptions replace;
    replace.overwrite = Overwrite::Always;
    WriteImage(path, image, replace);
}

void WriteImageToStdout(const Image& image, const std::string& format, int floatBits) {
    if (format == "raw") {
        const size_t count = image.PixelCount();
        std::vector<uint8_t> row;
        row.reserve(static_cast<size_t>(image.width) * 8);
        for (size_t i = 0; i < count; ++i) {
            if (image.bits == 16) {
                const Pixel16& p = image.p16[i];
                for (const uint16_t c : {p.red, p.green, p.blue, p.alpha}) {
                    const uint16_t v = WorkToFile16(c);
                    row.push_back(static_cast<uint8_t>(v & 0xFF));
                    row.push_back(static_cast<uint8_t>(v >> 8));
                }
            } else {
                const Pixel8& p = image.p8[i];
                row.insert(row.end(), {p.red, p.green, p.blue, p.alpha});
            }
            if ((i + 1) % static_cast<size_t>(image.width) == 0) {
                if (!WriteAllTo(1, row.data(), row.size())) StdoutFailed();
                row.clear();
            }
        }
        return;
    }
    // Written whole to a file without a name first (image writers seek),
    // then copied: no exit, not even in the middle of a slow reader's copy,
    // leaves a file behind.
    ScratchFile scratch("stdout");
    const std::string name = "image." + format;
    try {
        OutputOptions options;
        options.overwrite = Overwrite::Always;
        options.floatBits = floatBits;
        const ImageCodec& codec = Codec("stdout", "write");
        if (!codec.holdsAlpha(name)) {
            Image flat = ConvertDepth(image, image.bits);
            CompositeOverBlack(flat);
            codec.encode(scratch.fd(), name, "stdout", flat, options);
        } else {
            codec.encode(scratch.fd(), name, "stdout", image, options);
        }
    } catch (const ToolError& e) {
        throw ToolError("stdout", e.reason());
    }
    std::vector<char> buffer(1 << 16);
    for (off_t at = 0;;) {
        const ssize_t n = pread(scratch.fd(), buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ToolError("stdout", "cannot read back the image: " + ErrnoText(errno));
        if (n == 0) break;
        if (!WriteAllTo(1, buffer.data(), static_cast<size_t>(n))) StdoutFailed();
        at += n;
    }
}

}  // namespace raycurtain
