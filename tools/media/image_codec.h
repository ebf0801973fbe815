// The table between the tool and its image codec: the part of image reading
// and writing that runs inside the image library, built as a loadable module
// (raycurtain-images.so) so that commands that never touch an image file do
// not pay for loading that library and the dozens it pulls in.
//
// The tool keeps the policy (which files are opened, the checks before a
// byte reaches the library, staged outputs, standard input and output); the
// codec only decodes and encodes. Both sides are built by the same compiler
// and share libstdc++: std::string, Image and ToolError cross the boundary
// as they are, and a ToolError thrown in the codec is caught by the tool.
#pragma once

#include "media/atomic_output.h"
#include "media/image.h"
#include "media/image_formats.h"
#include "media/image_io.h"

#include <cstdint>
#include <string>

namespace raycurtain {

// Raised whenever either record below changes; a module of another version
// is refused before any of its entries is called.
inline constexpr uint32_t kImageCodecVersion = 2;

// What the tool lends the codec: the services whose state is the process's
// (the console and its quiet stderr, the memory limit) and helpers whose one
// definition sits in the tool.
struct ImageCodecServices {
    void (*warn)(const std::string& thing, const std::string& reason);
    void (*quietBegin)();  // descriptor 2 to /dev/null until the matching quietEnd
    void (*quietEnd)();
    uint64_t (*memoryLimitMiB)();
    void (*checkFrameMemory)(const std::string& what, int64_t width, int64_t height, uint64_t decodeBytesPerPixel);
    std::string (*extension)(const std::string& path);
    std::string (*errnoText)(int error);
};

// What the codec offers. Every entry throws ToolError naming the file.
struct ImageCodec {
    uint32_t version = 0;      // kImageCodecVersion of the module's build
    uint32_t tableBytes = 0;   // sizeof(ImageCodec) of the module's build
    uint32_t servicesBytes = 0;  // sizeof(ImageCodecServices) of the module's build

    // fd is the file the tool opened and checked as format (its header
    // passed CheckHeader, which found facts); path is for messages.
    ImageInfo (*probe)(const std::string& path, int fd, const ImageFormat& format);
    // The whole image, with what reading found in report.
    Image (*read)(const std::string& path, int fd, const ImageFormat& format, const HeaderFacts& facts,
                  ReadReport& report);
    // As ImageFormatHoldsAlpha.
    bool (*holdsAlpha)(const std::string& path);
    // Encodes image as a file called name into fd (a staged file, written
    // from offset 0, left open); display names it in messages.
    void (*encode)(int fd, const std::string& name, const std::string& display, const Image& image,
                   const OutputOptions& options);
    // As EncodePng.
    std::string (*encodePng)(const Image& image);
    // The image scaled to width x height by the library's resampler, at
    // its own depth (as ResizeImage).
    Image (*resize)(const Image& image, int32_t width, int32_t height);
};

}  // namespace raycurtain

// The module's one exported function: its table, which keeps services for
// every later call. The tool checks the table's version and sizes before it
// uses anything else in it.
extern "C" [[gnu::visibility("default")]] const raycurtain::ImageCodec* zt_raycurtain_image_codec(
    const raycurtain::ImageCodecServices* services);

// The entry's name for dlsym.
inline constexpr const char* kImageCodecEntry = "zt_raycurtain_image_codec";
