// Fitting a clip or a still of one size to a frame of another: the choices
// editors offer, and the one geometry both scalers (ffmpeg's for clips, the
// image library's for stills) are given.
#pragma once

#include <cstdint>
#include <string>

namespace raycurtain {

enum class FitMode {
    None,     // sizes must match (pixels must be square)
    Fit,      // scaled to fit inside, aspect kept, transparent borders
    Fill,     // scaled to fill, aspect kept, the overflow cropped
    Stretch,  // scaled to the frame, aspect changed
};
// "none", "fit", "fill", "stretch" (the option table's choices, in this order).
const char* FitModeName(FitMode mode);
inline constexpr FitMode kDefaultFit = FitMode::Fit;

// A picture scaled to scaledWidth x scaledHeight and laid with its top left
// corner at (x, y) into a width x height frame: negative offsets crop,
// positive ones leave transparent borders.
struct FitGeometry {
    int32_t scaledWidth = 0, scaledHeight = 0;
    int32_t x = 0, y = 0;
    int32_t width = 0, height = 0;
    bool Identity(int32_t sourceWidth, int32_t sourceHeight) const {
        return scaledWidth == sourceWidth && scaledHeight == sourceHeight && x == 0 && y == 0 &&
               width == sourceWidth && height == sourceHeight;
    }
};

// The geometry for a source of width x height pixels whose pixels are
// sarNum:sarDen wide (1:1 square) into a target frame. Throws
// ToolError(option, ...) for mode None when the sizes or the pixel aspect
// differ; which names the source in messages ("B").
FitGeometry PlanFit(int32_t width, int32_t height, int64_t sarNum, int64_t sarDen, int32_t targetWidth,
                    int32_t targetHeight, FitMode mode, const std::string& which);

// The picture size people see for a source with non-square pixels: the
// width scaled by the pixel aspect, rounded to an even number.
int32_t DisplayWidth(int32_t width, int64_t sarNum, int64_t sarDen);

// What was done, for the summary: "B 1279x719 fitted into 1920x1080
// (scaled to 1920x1079, borders of 1 px)"; empty for an identity.
std::string FitSummary(const std::string& which, int32_t width, int32_t height, const FitGeometry& g, FitMode mode);

// "WxH" for --size: both from 2 to 16384; throws ToolError("--size", ...).
void ParseSize(const std::string& text, int32_t& width, int32_t& height);

}  // namespace raycurtain
