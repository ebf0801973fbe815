// Image files through OpenImageIO. File RGBA (or grey, grey+alpha, RGB) maps
// to the effect's alpha, red, green, blue; a file without alpha is opaque.
//   8-bit files   -> 8-bit frames, values as they are.
//   16-bit files  -> 16-bit frames, 0..65535 to 0..32768 (FileToWork16).
//   float files   -> 16-bit frames: 0..1 times 32768, rounded to nearest;
//                    below 0, -inf and NaN become 0, above 1 and +inf 1
//                    (32768), with a warning that values were clamped.
// Files with premultiplied alpha (OpenEXR, associated-alpha TIFF) are
// un-premultiplied on reading and EXR is premultiplied again on writing;
// the effect works in straight colour.
#pragma once

#include "media/atomic_output.h"
#include "media/fit.h"
#include "media/image.h"

#include <string>

namespace raycurtain {

struct ImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    int bits = 8;  // the working depth the file maps to
    bool hasAlpha = false;
    int floatBits = 0;  // 16 (half) or 32 for float files, else 0
};

// What reading found beyond the pixels.
struct ReadReport {
    int64_t clamped = 0;  // float values outside 0..1 (or NaN) that were clamped
    int floatBits = 0;    // as ImageInfo::floatBits
};
// "N values outside 0..1 were clamped ..." for a warning.
std::string ClampedText(const ReadReport& report);

// Both throw ToolError(path, reason) for a missing, unreadable, truncated or
// non-image file.
// A damaged file the library still decodes (a JPEG cut short) gives a
// warning naming it. Without a report, clamped values are warned about here.
ImageInfo ProbeImage(const std::string& path);
Image ReadImage(const std::string& path, ReadReport* report = nullptr);
// An image file of any readable type arriving on standard input.
Image ReadImageFromStdin(ReadReport* report = nullptr);

// Whether files with this name's extension can carry alpha; throws ToolError
// when no image writer knows the extension.
bool ImageFormatHoldsAlpha(const std::string& path);

// Bytes a pixel WriteImage holds for a file of this name besides the frame
// (its conversion buffer, and the library's own copy where it makes one).
uint64_t ImageWriteBytesPerPixel(const std::string& path);

// Writes image to path through a staged output committed on success; the
// overwrite policy is options.overwrite (the two-argument form replaces
// whatever file is there). When the format holds no alpha the image must
// already be opaque (composite first); only the colour is written. A 16-bit
// frame goes to 16-bit files, or to 8-bit ones where the format has no
// 16-bit form (JPEG). PNG files take options.pngCompression; EXR files are
// half float, or full float with options.floatBits 32 (the type of a float
// input is kept).
void WriteImage(const std::string& path, const Image& image, const OutputOptions& options);
void WriteImage(const std::string& path, const Image& image);
// Writes the image to standard output: format "raw" gives the bare pixels
// (R, G, B, A interleaved, 8-bit or 16-bit little-endian 0..65535, as
// ffmpeg's rawvideo rgba and rgba64le), any other an image file of that
// type ("png", "tif", "exr", ...). Throws ToolError("stdout", ...).
void WriteImageToStdout(const Image& image, const std::string& format, int floatBits = 0);

// Encodes image into a staged file (chosen by the file's final name) and
// seals it; every write is checked. Throws ToolError naming file.display.
void EncodeImage(StagedOutput& output, StagedOutput::File& file, const Image& image, const OutputOptions& options);

// The bytes of the PNG file WriteImage would write for image (RGBA, 8 or 16
// bits as the frame, no gamma or colour-profile chunk), made in memory.
std::string EncodePng(const Image& image);

// image scaled to width x height by the image library's resampler, at its
// own depth (values clamped to the working range).
Image ResizeImage(const Image& image, int32_t width, int32_t height);
// image scaled and laid into the geometry's frame: transparent borders
// where it is smaller, cropped where it is larger.
Image FitImage(const Image& image, const FitGeometry& fit);

}  // namespace raycurtain
