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

// The file's channels (R, G, B[, A]) of a frame, as 16-bit file values
// (Channel uint16_t, 16-bit frames only) or 8-bit ones.
template <typename Channel>
std::vector<Channel> FileChannels(const Image& image, int nch) {
    const size_t count = image.PixelCount();
    std::vector<Channel> data(count * static_cast<size_t>(nch));
    for (size_t i = 0; i < count; ++i) {
        Channel* d = &data[i * static_cast<size_t>(nch)];
        Channel c[4];
        if constexpr (sizeof(Channel) == 2) {
            const Pixel16& p = image.p16[i];
            c[0] = WorkToFile16(p.red), c[1] = WorkToFile16(p.green), c[2] = WorkToFile16(p.blue);
            c[3] = WorkToFile16(p.alpha);
        } else if (image.bits == 16) {
            const Pixel16& s = image.p16[i];
            c[0] = Work16To8(s.red), c[1] = Work16To8(s.green), c[2] = Work16To8(s.blue), c[3] = Work16To8(s.alpha);
        } else {
            const Pixel8& p = image.p8[i];
            c[0] = p.red, c[1] = p.green, c[2] = p.blue, c[3] = p.alpha;
        }
        for (int k = 0; k < nch; ++k) d[k] = c[k];
    }
    return data;
}

// Writes the pixels of an opened integer-format output.
bool WriteIntegerPixels(OIIO::ImageOutput& out, const Image& image, int nch) {
    if (image.bits == 16 && out.spec().format == OIIO::TypeDesc::UINT16) {
        return out.write_image(OIIO::TypeDesc::UINT16, FileChannels<uint16_t>(image, nch).data());
    }
    return out.write_image(OIIO::TypeDesc::UINT8, FileChannels<uint8_t>(image, nch).data());
}

OIIO::ImageSpec FileHeader(const Image& image, int nch, OIIO::TypeDesc format) {
    OIIO::ImageSpec header(image.width, image.height, nch, format);
    if (nch == 4) header.alpha_channel = 3;
    return header;
}

}  // namespace

void WriteImage(const std::string& path, const Image& image) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) throw ToolError(path, "no image writer for this file type (." + Extension(path) + ")");
    const bool alpha = out->supports("alpha") != 0;
    const bool exr = std::strcmp(out->format_name(), "openexr") == 0;
    const int nch = alpha ? 4 : 3;

    OIIO::TypeDesc wanted = image.bits == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8;
    if (exr) wanted = OIIO::TypeDesc::HALF;
    OIIO::ImageSpec header = FileHeader(image, nch, wanted);
    if (alpha && !exr) header.attribute("oiio:UnassociatedAlpha", 1);

    AtomicFile file(path);
    QuietStderr quiet;
    if (!out->open(file.tempPath(), header)) throw ToolError(path, "cannot write (" + OneLine(out->geterror()) + ")");
    bool ok = false;
    if (exr) {
        const size_t count = image.PixelCount();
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
    } else {
        ok = WriteIntegerPixels(*out, image, nch);
    }
    if (!ok) throw ToolError(path, "cannot write (" + OneLine(out->geterror()) + ")");
    if (!out->close()) throw ToolError(path, "cannot write (" + OneLine(out->geterror()) + ")");
    file.Commit();
}

std::string EncodePng(const Image& image) {
    std::vector<unsigned char> bytes;
    OIIO::Filesystem::IOVecOutput proxy(bytes);
    auto out = OIIO::ImageOutput::create("png");
    if (!out) throw ToolError("png", "no PNG writer");
    OIIO::ImageSpec header = FileHeader(image, 4, image.bits == 16 ? OIIO::TypeDesc::UINT16 : OIIO::TypeDesc::UINT8);
    header.attribute("oiio:UnassociatedAlpha", 1);
    if (!out->set_ioproxy(&proxy) || !out->open("frame.png", header) || !WriteIntegerPixels(*out, image, 4) ||
        !out->close()) {
        throw ToolError("png", "cannot encode (" + OneLine(out->geterror()) + ")");
    }
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace raycurtain
