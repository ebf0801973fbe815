/*
 * Converts between image files and an in-memory RGBA8 picture through OpenImageIO, keeping colour
 * unmultiplied by alpha in both directions. Reading takes the file's own channel count and widens
 * it to four, so callers meet a single layout. A failure in either direction ends in
 * std::runtime_error naming the file.
 */
#include "picture.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <stdexcept>

namespace obstest {

Picture ReadPicture(const std::string& file) {
    // Straight colour as stored: OpenImageIO would otherwise premultiply.
    OIIO::ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto input = OIIO::ImageInput::open(file, &config);
    if (!input) throw std::runtime_error("cannot read " + file + ": " + OIIO::geterror());
    const OIIO::ImageSpec& header = input->spec();
    Picture picture;
    picture.width = static_cast<uint32_t>(header.width);
    picture.height = static_cast<uint32_t>(header.height);
    std::vector<uint8_t> raw(static_cast<size_t>(header.width) * static_cast<size_t>(header.height) *
                             static_cast<size_t>(header.nchannels));
    // The UINT8 argument makes OpenImageIO convert other sample types, so a 16-bit file arrives
    // already reduced to 8 bits.
    if (!input->read_image(0, 0, 0, header.nchannels, OIIO::TypeDesc::UINT8, raw.data())) {
        throw std::runtime_error("cannot read " + file + ": " + input->geterror());
    }
    picture.rgba.resize(static_cast<size_t>(picture.width) * picture.height * 4);
    const auto channels = static_cast<size_t>(header.nchannels);
    for (size_t i = 0; i < static_cast<size_t>(picture.width) * picture.height; ++i) {
        // The index stops at the last channel the file has: a one-channel grey file gives 0, 0, 0,
        // so its grey fills red, green and blue.
        for (size_t c = 0; c < 3; ++c) picture.rgba[i * 4 + c] = raw[i * channels + std::min(c, channels - 1)];
        picture.rgba[i * 4 + 3] = channels == 4 ? raw[i * channels + 3] : 255;
    }
    return picture;
}

void WritePicture(const std::string& file, const Picture& picture) {
    auto output = OIIO::ImageOutput::create(file);
    if (!output) throw std::runtime_error("cannot write " + file);
    OIIO::ImageSpec header(static_cast<int>(picture.width), static_cast<int>(picture.height), 4,
                         OIIO::TypeDesc::UINT8);
    header.attribute("oiio:UnassociatedAlpha", 1);
    // The chain stops at the first step that fails; close counts too, as a writer may put out its
    // last data there.
    if (!output->open(file, header) || !output->write_image(OIIO::TypeDesc::UINT8, picture.rgba.data()) ||
        !output->close()) {
        throw std::runtime_error("cannot write " + file + ": " + output->geterror());
    }
}

}  // namespace obstest
