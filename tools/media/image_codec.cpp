// The image codec module: the part of image reading and writing that runs
// inside the image library. The tool loads it on the first image it reads or
// writes (image_io.cpp); the checks before and the staged outputs around
// these calls are the tool's.
#include "media/image_codec.h"

#include "common/error.h"

#include <OpenImageIO/color.h>
#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace OIIO = OIIO_NAMESPACE;

namespace raycurtain {

namespace {

// The tool's services, set by the entry before any other call (the tool
// calls the entry once, before it uses the table).
const ImageCodecServices* tool = nullptr;

void Warn(const std::string& thing, const std::string& reason) { tool->warn(thing, reason); }

// Keeps the library's own printing off the terminal: the tool reports every
// failure once, in its own words.
class Quiet {
public:
    Quiet() { tool->quietBegin(); }
    ~Quiet() { tool->quietEnd(); }
    Quiet(const Quiet&) = delete;
    Quiet& operator=(const Quiet&) = delete;
};

// OpenImageIO's error texts can span lines; one line reads better after
// "raycurtain: error:".
std::string OneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text.empty() ? std::string("unknown error") : text;
}

// The working frames hold sRGB-encoded values; OpenEXR files hold
// scene-linear ones unless they say otherwise. The names are the library's
// colour spaces (its built-in ones, or OpenColorIO's where a configuration
// is present).
constexpr const char* kEncodedSpace = "sRGB";
constexpr const char* kLinearSpace = "linear";
// The attribute a file written with encoded values carries, and which an
// EXR input is read by: OpenEXR has no standard one.
constexpr const char* kSpaceAttribute = "colorSpace";

// Converts straight-alpha RGBA floats (nch channels, the first three colour)
// between two colour spaces with the library's colour management.
void ConvertColour(std::vector<float>& data, int width, int height, int nch, const char* from, const char* to,
                   const std::string& path) {
    static const OIIO::ColorConfig config;
    const OIIO::ColorProcessorHandle processor = config.createColorProcessor(from, to);
    if (!processor) {
        throw ToolError(path, std::string("cannot convert ") + from + " to " + to + " (" + OneLine(OIIO::geterror()) + ")");
    }
    const OIIO::stride_t pixel = static_cast<OIIO::stride_t>(nch) * static_cast<OIIO::stride_t>(sizeof(float));
    processor->apply(data.data(), width, height, nch < 3 ? nch : 3, sizeof(float), pixel, pixel * width);
}

bool IsExr(const char* formatName) { return std::strcmp(formatName, "openexr") == 0; }

// The image library's process-wide settings, from the tool's limit: only the
// reader the extension names, and its own refusal of headers whose pixels
// would not fit.
void ConfigureLibrary() {
    static constexpr int kMaxChannels = 64;  // layered EXR files carry dozens
    const uint64_t mib = tool->memoryLimitMiB();
    OIIO::attribute("try_all_readers", 0);
    // Pixels are converted through a buffer of about 64 MiB, but at least
    // read_chunk rows: 256 by default, which for a wide image of a few rows
    // is far more than the image. One row keeps the buffer at its 64 MiB.
    OIIO::attribute("read_chunk", 1);
    OIIO::attribute("limits:channels", kMaxChannels);
    OIIO::attribute("limits:imagesize_MB", static_cast<int>(std::min<uint64_t>(mib, INT32_MAX)));
}

// An input opened through the one reader its format names.
struct OpenedInput {
    std::unique_ptr<OIIO::ImageInput> in;

    ~OpenedInput() {
        if (in) in->close();
    }
};

std::unique_ptr<OpenedInput> OpenInput(const std::string& path, int fd, const ImageFormat& format) {
    auto opened = std::make_unique<OpenedInput>();
    ConfigureLibrary();
    // Keep straight colour straight (PNG is otherwise premultiplied on read).
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    Quiet quiet;
    const std::string reader(format.reader);
    opened->in = OIIO::ImageInput::create(reader, false, &config);
    if (!opened->in) throw ToolError(path, "no " + std::string(format.name) + " reader (" + OneLine(OIIO::geterror()) + ")");
    // The library opens the descriptor the tool checked, not the name again:
    // the file cannot be swapped for a FIFO or a device in between.
    const std::string name = "/proc/self/fd/" + std::to_string(fd);
    OIIO::ImageSpec header;
    if (!opened->in->open(name, header, config)) {
        std::string reason = OneLine(opened->in->geterror());
        opened->in.reset();
        throw ToolError(path, "not a readable image (" + reason + ")");
    }
    return opened;
}

bool IsFloat(const OIIO::TypeDesc& t) {
    return t.basetype == OIIO::TypeDesc::FLOAT || t.basetype == OIIO::TypeDesc::HALF ||
           t.basetype == OIIO::TypeDesc::DOUBLE;
}

int FloatBits(const OIIO::TypeDesc& t) {
    if (t.basetype == OIIO::TypeDesc::HALF) return 16;
    return IsFloat(t) ? 32 : 0;
}

// libjpeg decodes a file cut short without an error, filling the rest grey;
// a whole file ends with the end-of-image marker.
void CheckJpegEnd(const std::string& path, const char* format) {
    if (std::strcmp(format, "jpeg") != 0) return;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return;
    unsigned char tail[2] = {0, 0};
    const bool read = std::fseek(f, -2, SEEK_END) == 0 && std::fread(tail, 1, 2, f) == 2;
    std::fclose(f);
    if (read && !(tail[0] == 0xFF && tail[1] == 0xD9)) {
        Warn(path, "the JPEG data ends early (truncated file?): the missing part of the picture is grey");
    }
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
    tool->checkFrameMemory(path, width, rows, static_cast<uint64_t>(header.pixel_bytes(true)));
}

// The image library (2.4, as Debian has it) inflates a TIFF's deflate strips
// on its thread pool when several whole strips are read at once, and both
// ways it does so read freed or foreign memory on a damaged file: a last row
// that fails returns before the queued strips are done and frees their
// compressed copies under the workers, and a strip whose raw read failed is
// inflated with a length of -1. Strips are therefore read one row at a time,
// which the library hands to libtiff's own decoder on this thread; tiles
// with the reader's threads at one, which takes libtiff's tile decoder.
// Same pixels; only the parallel inflating is lost.
bool ReadTiffPixels(OIIO::ImageInput& in, const OIIO::ImageSpec& header, float* data) {
    in.threads(1);
    const int nch = header.nchannels;
    if (header.tile_width > 0) return in.read_image(0, 0, 0, nch, OIIO::TypeDesc::FLOAT, data);
    const size_t row = static_cast<size_t>(header.width) * static_cast<size_t>(nch);
    for (int y = 0; y < header.height; ++y) {
        const int at = header.y + y;
        if (!in.read_scanlines(0, 0, at, at + 1, 0, 0, nch, OIIO::TypeDesc::FLOAT, data + row * static_cast<size_t>(y))) {
            return false;
        }
    }
    return true;
}

ImageInfo Probe(const std::string& path, int fd, const ImageFormat& format) {
    const auto opened = OpenInput(path, fd, format);
    const OIIO::ImageSpec& header = opened->in->spec();
    ImageInfo info;
    info.width = header.width;
    info.height = header.height;
    info.bits = WorkingBits(header.format);
    info.hasAlpha = AlphaChannel(header) >= 0;
    info.floatBits = FloatBits(header.format);
    return info;
}

Image Read(const std::string& path, int fd, const ImageFormat& format, const HeaderFacts& facts, ReadReport& report) {
    const auto opened = OpenInput(path, fd, format);
    OIIO::ImageInput* in = opened->in.get();
    const OIIO::ImageSpec header = in->spec();
    if (header.width <= 0 || header.height <= 0 || header.nchannels <= 0) throw ToolError(path, "image has no pixels");
    if (header.depth > 1) throw ToolError(path, "volume images are not supported");
    const int nch = header.nchannels;
    // The header's size decides, before the pixels are allocated or read.
    tool->checkFrameMemory(path, header.width, header.height, 4 * static_cast<uint64_t>(nch) + facts.libraryBytesPerPixel);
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
        Quiet quiet;
        readOk = std::strcmp(in->format_name(), "tiff") == 0 ? ReadTiffPixels(*in, header, data.data())
                                                             : in->read_image(0, 0, 0, nch, OIIO::TypeDesc::FLOAT, data.data());
    }
    if (!readOk) {
        throw ToolError(path, "cannot read the pixels (" + OneLine(in->geterror()) + ")");
    }
    if (in->has_error()) Warn(path, "the image library reported: " + OneLine(in->geterror()));
    CheckJpegEnd(path, in->format_name());

    const int alphaCh = AlphaChannel(header);
    const bool grey = nch < 3;
    const int rCh = 0, gCh = grey ? 0 : 1, bCh = grey ? 0 : 2;
    const bool premultiplied = alphaCh >= 0 && header.get_int_attribute("oiio:UnassociatedAlpha", 0) == 0;
    const bool isFloat = IsFloat(header.format);
    const int bits = WorkingBits(header.format);
    // Scene-linear EXR values become the working encoding: colour made
    // straight first, converted, and the alpha left as it is.
    const bool linear = IsExr(in->format_name()) && header.get_string_attribute(kSpaceAttribute) != kEncodedSpace;
    if (linear) {
        if (premultiplied) {
            for (size_t i = 0; i < count; ++i) {
                float* px = &data[i * static_cast<size_t>(nch)];
                const float a = px[alphaCh];
                for (int c = 0; c < std::min(nch, 3); ++c) {
                    if (c != alphaCh && a > 0.0f) px[c] /= a;
                }
            }
        }
        std::vector<float> rgb(count * 4);
        for (size_t i = 0; i < count; ++i) {
            const float* px = &data[i * static_cast<size_t>(nch)];
            const bool greyPixel = nch < 3;
            rgb[i * 4 + 0] = px[0];
            rgb[i * 4 + 1] = px[greyPixel ? 0 : 1];
            rgb[i * 4 + 2] = px[greyPixel ? 0 : 2];
            rgb[i * 4 + 3] = alphaCh >= 0 ? px[alphaCh] : 1.0f;
        }
        ConvertColour(rgb, header.width, header.height, 4, kLinearSpace, kEncodedSpace, path);
        for (size_t i = 0; i < count; ++i) {
            float* px = &data[i * static_cast<size_t>(nch)];
            for (int c = 0; c < std::min(nch, 3); ++c) px[c] = rgb[i * 4 + static_cast<size_t>(c)];
        }
    }

    Image image = Image::Make(header.width, header.height, bits);
    int64_t clamped = 0;
    auto clamp01 = [&clamped](float v) {
        if (v >= 0.0f && v <= 1.0f) return v;
        ++clamped;
        return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
    };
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
        if (premultiplied && !linear && a > 0.0f) {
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
    report.clamped = isFloat ? clamped : 0;
    report.floatBits = FloatBits(header.format);
    return image;
}

bool HoldsAlpha(const std::string& path) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) throw ToolError(path, "no image writer for this file type (." + tool->extension(path) + ")", ErrorKind::Usage,
                              "output");
    return out->supports("alpha") != 0;
}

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

// Opens out on proxy with the file's header for image and writes the pixels;
// false on failure, with the library's reason in out.geterror().
bool WritePixels(OIIO::ImageOutput& out, OIIO::Filesystem::IOProxy& proxy, const std::string& name, const Image& image,
                 const OutputOptions& options) {
    const bool alpha = out.supports("alpha") != 0;
    const bool exr = std::strcmp(out.format_name(), "openexr") == 0;
    const int nch = alpha ? 4 : 3;

    OIIO::TypeDesc wanted = image.bits == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    if (exr) wanted = options.floatBits == 32 ? OIIO::TypeDesc::FLOAT : OIIO::TypeDesc::HALF;
    OIIO::ImageSpec header(image.width, image.height, nch, wanted);
    if (alpha) {
        header.alpha_channel = 3;
        if (!exr) header.attribute("oiio:UnassociatedAlpha", 1);
    }
    if (exr && options.exrEncoded) header.attribute(kSpaceAttribute, kEncodedSpace);
    if (std::strcmp(out.format_name(), "png") == 0) {
        // No row filter, like ffmpeg's PNG encoder: the adaptive filters
        // cost more time than they save bytes on rendered frames.
        header.attribute("png:compressionLevel", std::clamp(options.pngCompression, 0, 9));
        header.attribute("png:filter", 8 /* PNG_FILTER_NONE */);
    }

    if (!out.set_ioproxy(&proxy) || !out.open(name, header)) return false;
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
            d[0] = r, d[1] = g, d[2] = b, d[3] = a;
        }
        // Scene-linear unless the encoded values were asked for; then
        // premultiplied, as OpenEXR's colour is.
        if (!options.exrEncoded) ConvertColour(data, image.width, image.height, nch, kEncodedSpace, kLinearSpace, name);
        for (size_t i = 0; i < count; ++i) {
            float* d = &data[i * static_cast<size_t>(nch)];
            d[0] *= d[3], d[1] *= d[3], d[2] *= d[3];
        }
        ok = out.write_image(OIIO::TypeDesc::FLOAT, data.data());
    } else if (image.bits == 16 && out.spec().format == OIIO::TypeDesc::UINT16) {
        std::vector<uint16_t> data(count * static_cast<size_t>(nch));
        for (size_t i = 0; i < count; ++i) {
            const Pixel16& p = image.p16[i];
            uint16_t* d = &data[i * static_cast<size_t>(nch)];
            d[0] = WorkToFile16(p.red), d[1] = WorkToFile16(p.green), d[2] = WorkToFile16(p.blue);
            if (alpha) d[3] = WorkToFile16(p.alpha);
        }
        ok = out.write_image(OIIO::TypeDesc::UINT16, data.data());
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
        ok = out.write_image(OIIO::TypeDesc::UINT8, data.data());
    }
    return ok && out.close();
}

void Encode(int fd, const std::string& name, const std::string& display, const Image& image,
            const OutputOptions& options) {
    // The writer's destructor may still write (its close) through the proxy:
    // the proxy outlives it, and both are gone before the tool closes the
    // descriptor, which another thread could otherwise reuse for a file of
    // its own.
    FdOutput proxy(fd, name);
    std::unique_ptr<OIIO::ImageOutput> out;
    auto fail = [&](const std::string& reason) {
        {
            Quiet quiet;
            out.reset();
        }
        throw ToolError(display, reason);
    };
    const std::string ext = tool->extension(name);
    out = OIIO::ImageOutput::create(name);
    if (!out) fail("no image writer for this file type (." + ext + ")");
    if (!out->supports("ioproxy")) fail("this file type cannot be written safely (." + ext + ")");
    auto failWrite = [&](const std::string& what) {
        fail(proxy.error() != 0 ? "cannot write: " + tool->errnoText(proxy.error()) : "cannot write (" + OneLine(what) + ")");
    };
    std::optional<Quiet> quiet(std::in_place);
    if (!WritePixels(*out, proxy, name, image, options) || proxy.error() != 0) failWrite(out->geterror());
    if (proxy.size() == 0) fail("cannot write: the image library wrote nothing");
    out.reset();
}

std::string EncodePngBytes(const Image& image) {
    std::vector<unsigned char> bytes;
    OIIO::Filesystem::IOVecOutput proxy(bytes);
    auto out = OIIO::ImageOutput::create("frame.png");
    Quiet quiet;
    if (!out || !WritePixels(*out, proxy, "frame.png", image, OutputOptions{})) {
        throw ToolError("png", "cannot encode (" + OneLine(out ? out->geterror() : OIIO::geterror()) + ")");
    }
    out.reset();  // it may still write through the proxy
    return std::string(bytes.begin(), bytes.end());
}

// The library's resampler works on each channel alike; working 16-bit
// values top out at 32768, which a filter's overshoot may pass.
Image Resize(const Image& image, int32_t width, int32_t height) {
    const bool deep = image.bits == 16;
    const OIIO::TypeDesc type = deep ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    OIIO::ImageSpec from(image.width, image.height, 4, type);
    OIIO::ImageBuf source(from, deep ? static_cast<void*>(const_cast<Pixel16*>(image.p16.data()))
                                     : static_cast<void*>(const_cast<Pixel8*>(image.p8.data())));
    Image scaled = Image::Make(width, height, image.bits);
    OIIO::ImageSpec to(width, height, 4, type);
    OIIO::ImageBuf target(to, deep ? static_cast<void*>(scaled.p16.data()) : static_cast<void*>(scaled.p8.data()));
    bool ok = false;
    {
        Quiet quiet;
        ok = OIIO::ImageBufAlgo::resize(target, source);
    }
    if (!ok) throw ToolError("resize", "the image library could not scale the image (" + OneLine(target.geterror()) + ")");
    if (deep) {
        for (Pixel16& p : scaled.p16) {
            p.alpha = std::min<uint16_t>(p.alpha, 32768);
            p.red = std::min<uint16_t>(p.red, 32768);
            p.green = std::min<uint16_t>(p.green, 32768);
            p.blue = std::min<uint16_t>(p.blue, 32768);
        }
    }
    return scaled;
}

constexpr ImageCodec kCodec{
    kImageCodecVersion, sizeof(ImageCodec), sizeof(ImageCodecServices), Probe, Read, HoldsAlpha, Encode, EncodePngBytes,
    Resize,
};

}  // namespace

}  // namespace raycurtain

extern "C" const raycurtain::ImageCodec* zt_raycurtain_image_codec(const raycurtain::ImageCodecServices* services) {
    raycurtain::tool = services;
    return &raycurtain::kCodec;
}
