#include "media/image_io.h"

#include "media/atomic_output.h"
#include "common/console.h"
#include "common/error.h"
#include "common/memory_limit.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

namespace fs = std::filesystem;
namespace OIIO = OIIO_NAMESPACE;

namespace raycurtain {

namespace {

// OpenImageIO's error texts can span lines; one line reads better after
// "raycurtain: error:".
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text.empty() ? std::string("unknown error") : text;
}

void CheckReadable(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(path, ec)) throw ToolError(path, "no such file");
    if (fs::is_directory(path, ec)) throw ToolError(path, "is a directory");
    if (access(path.c_str(), R_OK) != 0) throw ToolError(path, std::string("cannot read: ") + std::strerror(errno));
}

std::unique_ptr<OIIO::ImageInput> OpenInput(const std::string& path) {
    CheckReadable(path);
    // Keep straight colour straight (PNG is otherwise premultiplied on read).
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    QuietStderr quiet;
    auto in = OIIO::ImageInput::open(path, &config);
    if (!in) throw ToolError(path, "not a readable image (" + OneLine(OIIO::geterror()) + ")");
    return in;
}

bool IsFloat(const OIIO::TypeDesc& t) {
    return t.basetype == OIIO::TypeDesc::FLOAT || t.basetype == OIIO::TypeDesc::HALF ||
           t.basetype == OIIO::TypeDesc::DOUBLE;
}

int WorkingBits(const OIIO::TypeDesc& t) {
    return (t.basetype == OIIO::TypeDesc::UINT8 || t.basetype == OIIO::TypeDesc::INT8) ? 8 : 16;
}

int AlphaChannel(const OIIO::ImageSpec& header) {
    if (header.alpha_channel >= 0 && header.alpha_channel < header.nchannels) return header.alpha_channel;
    if (header.nchannels == 2) return 1;
    if (header.nchannels >= 4) return 3;
    return -1;
}

// The image library reads a whole strip or tile into a buffer of its own
// before the first row arrives, sized from the header. A damaged TIFF header
// with far more rows per strip than the image has would make that buffer far
// larger than the image (tens of GiB for a two-row image), so it is counted
// against the limit too. 0xFFFFFFFF is the standard "one strip" value, which
// the library clamps to the image height itself.
void CheckReaderBuffer(const std::string& path, const OIIO::ImageSpec& header) {
    int64_t width = header.width;
    int64_t rows = header.height;
    if (header.tile_width > 0 && header.tile_height > 0) {
        width = std::max<int64_t>(width, header.tile_width);
        rows = std::max<int64_t>(rows, header.tile_height);
    }
    // The attribute is read as a signed int, so the one-strip value arrives as -1.
    const int stored = header.get_int_attribute("tiff:RowsPerStrip", 0);
    const unsigned int perStrip = stored >= 0 ? static_cast<unsigned int>(stored) : 0xFFFFFFFFu;
    if (perStrip != 0xFFFFFFFFu && static_cast<int64_t>(perStrip) > rows) rows = perStrip;
    CheckFrameMemory(path, width, rows, static_cast<uint64_t>(header.pixel_bytes(true)));
}

}  // namespace

ImageInfo ProbeImage(const std::string& path) {
    auto in = OpenInput(path);
    const OIIO::ImageSpec& header = in->spec();
    ImageInfo info;
    info.width = header.width;
    info.height = header.height;
    info.bits = WorkingBits(header.format);
    info.hasAlpha = AlphaChannel(header) >= 0;
    in->close();
    return info;
}

Image ReadImage(const std::string& path) {
    auto in = OpenInput(path);
    const OIIO::ImageSpec header = in->spec();
    if (header.width <= 0 || header.height <= 0 || header.nchannels <= 0) throw ToolError(path, "image has no pixels");
    if (header.depth > 1) throw ToolError(path, "volume images are not supported");
    const int nch = header.nchannels;
    // The header's size decides, before the pixels are allocated or read.
    CheckFrameMemory(path, header.width, header.height, 4 * static_cast<uint64_t>(nch));
    CheckReaderBuffer(path, header);
    const size_t count = static_cast<size_t>(header.width) * static_cast<size_t>(header.height);
    std::vector<float> data;
    try {
        data.resize(count * static_cast<size_t>(nch));
    } catch (const std::bad_alloc&) {
        throw ToolError(path, "image too large to hold in memory");
    }
    bool readOk = false;
    {
        QuietStderr quiet;
        readOk = in->read_image(0, 0, 0, nch, OIIO::TypeDesc::FLOAT, data.data());
    }
    if (!readOk) {
        throw ToolError(path, "cannot read the pixels (" + OneLine(in->geterror()) + ")");
    }
    in->close();

    const int alphaCh = AlphaChannel(header);
    const bool grey = nch < 3;
    const int rCh = 0, gCh = grey ? 0 : 1, bCh = grey ? 0 : 2;
    const bool premultiplied = alphaCh >= 0 && header.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
    const bool isFloat = IsFloat(header.format);
    const int bits = WorkingBits(header.format);

    Image image = Image::Make(header.width, header.height, bits);
    auto clamp01 = [](float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); };
    // One file channel (0..1 as read) to a working channel.
    auto to8 = [&](float v) { return static_cast<uint8_t>(std::lround(clamp01(v) * 255.0f)); };
    auto to16 = [&](float v) {
        if (isFloat) return static_cast<uint16_t>(std::lround(static_cast<double>(clamp01(v)) * 32768.0));
        return FileToWork16(static_cast<uint16_t>(std::lround(static_cast<double>(clamp01(v)) * 65535.0)));
    };
    for (size_t i = 0; i < count; ++i) {
        const float* px = &data[i * static_cast<size_t>(nch)];
        float a = alphaCh >= 0 ? px[alphaCh] : 1.0f;
        float r = px[rCh], g = px[gCh], b = px[bCh];
        if (premultiplied && a > 0.0f) {
            r /= a;
            g /= a;
            b /= a;
        }
        if (bits == 16) {
            image.p16[i] = Pixel16{to16(a), to16(r), to16(g), to16(b)};
        } else {
            image.p8[i] = Pixel8{to8(a), to8(r), to8(g), to8(b)};
        }
    }
    return image;
}

bool ImageFormatHoldsAlpha(const std::string& path) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) throw ToolError(path, "no image writer for this file type (." + Extension(path) + ")");
    return out->supports("alpha") != 0;
}

namespace {

// The image library writes through this into the staged file's descriptor,
// so that every short write is seen with its reason (the library's own file
// writers drop some of them).
class FdOutput final : public OIIO::Filesystem::IOProxy {
public:
    FdOutput(int fd, const std::string& name) : IOProxy(name, Write), fd_(fd) {}
    const char* proxytype() const override { return "raycurtain-fd"; }
    void close() override { m_mode = Closed; }  // the descriptor belongs to the staged output
    bool seek(int64_t offset) override {
        m_pos = offset;
        return offset >= 0;
    }
    size_t write(const void* buf, size_t size) override {
        const size_t n = pwrite(buf, size, m_pos);
        m_pos += static_cast<int64_t>(n);
        return n;
    }
    size_t pwrite(const void* buf, size_t size, int64_t offset) override {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, static_cast<const char*>(buf) + done, size - done,
                                       static_cast<off_t>(offset) + static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                if (error_ == 0) error_ = n < 0 ? errno : EIO;
                break;
            }
            done += static_cast<size_t>(n);
        }
        size_ = std::max(size_, static_cast<size_t>(offset) + done);
        return done;
    }
    size_t read(void* buf, size_t size) override {
        const size_t n = pread(buf, size, m_pos);
        m_pos += static_cast<int64_t>(n);
        return n;
    }
    size_t pread(void* buf, size_t size, int64_t offset) override {
        const ssize_t n = ::pread(fd_, buf, size, static_cast<off_t>(offset));
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    size_t size() const override { return size_; }
    int error() const { return error_; }

private:
    int fd_;
    int error_ = 0;
    size_t size_ = 0;
};

}  // namespace

void EncodeImage(StagedOutput& output, StagedOutput::File& file, const Image& image, const OutputOptions& options) {
    auto fail = [&](const std::string& reason) {
        output.Drop(file);
        throw ToolError(file.display, reason);
    };
    auto out = OIIO::ImageOutput::create(file.name);
    if (!out) fail("no image writer for this file type (." + Extension(file.name) + ")");
    if (!out->supports("ioproxy")) fail("this file type cannot be written safely (." + Extension(file.name) + ")");
    const bool alpha = out->supports("alpha") != 0;
    const bool exr = std::strcmp(out->format_name(), "openexr") == 0;
    const int nch = alpha ? 4 : 3;

    OIIO::TypeDesc wanted = image.bits == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    if (exr) wanted = OIIO::TypeDesc::HALF;
    OIIO::ImageSpec header(image.width, image.height, nch, wanted);
    if (alpha) {
        header.alpha_channel = 3;
        if (!exr) header.attribute("oiio:UnassociatedAlpha", 1);
    }
    if (std::strcmp(out->format_name(), "png") == 0) {
        // No row filter, like ffmpeg's PNG encoder: the adaptive filters
        // cost more time than they save bytes on rendered frames.
        header.attribute("png:compressionLevel", std::clamp(options.pngCompression, 0, 9));
        header.attribute("png:filter", 8 /* PNG_FILTER_NONE */);
    }

    FdOutput proxy(file.fd, file.name);
    QuietStderr quiet;
    auto failWrite = [&](const std::string& what) {
        fail(proxy.error() != 0 ? "cannot write: " + ErrnoText(proxy.error()) : "cannot write (" + OneLine(what) + ")");
    };
    if (!out->set_ioproxy(&proxy) || !out->open(file.name, header)) failWrite(out->geterror());
    const size_t count = image.PixelCount();
    bool ok = false;
    if (exr) {
        std::vector<float> data(count * static_cast<size_t>(nch));
        const float full = image.bits == 16 ? 32768.0f : 255.0f;
        for (size_t i = 0; i < count; ++i) {
            float a, r, g, b;
            if (image.bits == 16) {
                const Pixel16& p = image.p16[i];
                a = p.alpha / full, r = p.red / full, g = p.green / full, b = p.blue / full;
            } else {
                const Pixel8& p = image.p8[i];
                a = p.alpha / full, r = p.red / full, g = p.green / full, b = p.blue / full;
            }
            float* d = &data[i * static_cast<size_t>(nch)];
            d[0] = r * a, d[1] = g * a, d[2] = b * a, d[3] = a;
        }
        ok = out->write_image(OIIO::TypeDesc::FLOAT, data.data());
    } else if (image.bits == 16 && out->spec().format == OIIO::TypeDesc::UINT16) {
        std::vector<uint16_t> data(count * static_cast<size_t>(nch));
        for (size_t i = 0; i < count; ++i) {
            const Pixel16& p = image.p16[i];
            uint16_t* d = &data[i * static_cast<size_t>(nch)];
            d[0] = WorkToFile16(p.red), d[1] = WorkToFile16(p.green), d[2] = WorkToFile16(p.blue);
            if (alpha) d[3] = WorkToFile16(p.alpha);
        }
        ok = out->write_image(OIIO::TypeDesc::UINT16, data.data());
    } else {
        // 8-bit frames, or a 16-bit frame for a format without 16-bit files.
        std::vector<uint8_t> data(count * static_cast<size_t>(nch));
        for (size_t i = 0; i < count; ++i) {
            Pixel8 p;
            if (image.bits == 16) {
                const Pixel16& s = image.p16[i];
                p = Pixel8{Work16To8(s.alpha), Work16To8(s.red), Work16To8(s.green), Work16To8(s.blue)};
            } else {
                p = image.p8[i];
            }
            uint8_t* d = &data[i * static_cast<size_t>(nch)];
            d[0] = p.red, d[1] = p.green, d[2] = p.blue;
            if (alpha) d[3] = p.alpha;
        }
        ok = out->write_image(OIIO::TypeDesc::UINT8, data.data());
    }
    if (!ok || proxy.error() != 0) failWrite(out->geterror());
    if (!out->close() || proxy.error() != 0) failWrite(out->geterror());
    if (proxy.size() == 0) fail("cannot write: the image library wrote nothing");
    output.Seal(file);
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

}  // namespace raycurtain
