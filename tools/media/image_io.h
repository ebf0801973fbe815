// Image files through OpenImageIO. File RGBA (or grey, grey+alpha, RGB) maps
// to the effect's alpha, red, green, blue; a file without alpha is opaque.
//   8-bit files   -> 8-bit frames, values as they are.
//   16-bit files  -> 16-bit frames, 0..65535 to 0..32768 (FileToWork16).
//   float files   -> 16-bit frames, 0..1 clamped, times 32768, rounded.
// Files with premultiplied alpha (OpenEXR, associated-alpha TIFF) are
// un-premultiplied on reading and EXR is premultiplied again on writing;
// the effect works in straight colour.
#pragma once

#include "media/atomic_output.h"
#include "media/image.h"

#include <string>

namespace raycurtain {

struct ImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    int bits = 8;  // the working depth the file maps to
    bool hasAlpha = false;
};

// Both throw ToolError(path, reason) for a missing, unreadable, truncated or
// non-image file.
ImageInfo ProbeImage(const std::string& path);
Image ReadImage(const std::string& path);

// Whether files with this name's extension can carry alpha; throws ToolError
// when no image writer knows the extension.
bool ImageFormatHoldsAlpha(const std::string& path);

// Writes image to path through a staged output committed on success; the
// overwrite policy is options.overwrite (the two-argument form replaces
// whatever file is there). When the format holds no alpha the image must
// already be opaque (composite first); only the colour is written. A 16-bit
// frame goes to 16-bit files, or to 8-bit ones where the format has no
// 16-bit form (JPEG). PNG files take options.pngCompression.
void WriteImage(const std::string& path, const Image& image, const OutputOptions& options);
void WriteImage(const std::string& path, const Image& image);

// Encodes image into a staged file (chosen by the file's final name) and
// seals it; every write is checked. Throws ToolError naming file.display.
void EncodeImage(StagedOutput& output, StagedOutput::File& file, const Image& image, const OutputOptions& options);

}  // namespace raycurtain
