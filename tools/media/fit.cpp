/*
 * Works out how a picture of one size is laid into a frame of another, using arithmetic alone and
 * touching no pixels. PlanFit turns the source size, pixel aspect and mode into a geometry: a
 * scaled size plus the offset at which it sits in the target frame. FitSummary later words that
 * same geometry for the user, so it relies on the offsets and sizes PlanFit set. Nothing is shared
 * between calls, and unusable input is reported by throwing UsageError.
 */
#include "media/fit.h"

#include "common/error.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace raycurtain {

namespace {

constexpr int32_t kLargestSide = 16384;

std::string Size(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

}  // namespace

const char* FitModeName(FitMode mode) {
    switch (mode) {
    case FitMode::None: return "none";
    case FitMode::Fit: return "fit";
    case FitMode::Fill: return "fill";
    case FitMode::Stretch: return "stretch";
    }
    return "none";
}

// Rounds to the nearest even width: 720 at 12:11 is 785.45 as shown and gives 786. A zero or
// negative aspect term counts as square and returns the width untouched, odd or not.
int32_t DisplayWidth(int32_t width, int64_t sarNum, int64_t sarDen) {
    if (sarNum <= 0 || sarDen <= 0 || sarNum == sarDen) return width;
    const double shown = static_cast<double>(width) * static_cast<double>(sarNum) / static_cast<double>(sarDen);
    return std::clamp(static_cast<int32_t>(std::lround(shown / 2.0) * 2), 2, kLargestSide);
}

FitGeometry PlanFit(int32_t width, int32_t height, int64_t sarNum, int64_t sarDen, int32_t targetWidth,
                    int32_t targetHeight, FitMode mode, const std::string& which) {
    const bool square = sarNum <= 0 || sarDen <= 0 || sarNum == sarDen;
    FitGeometry g{width, height, 0, 0, targetWidth, targetHeight};
    if (square && width == targetWidth && height == targetHeight) return g;
    // A picture already of the target size still gets here if its pixels are not square, so the
    // aspect is checked first; otherwise the message would complain of two equal sizes.
    if (mode == FitMode::None) {
        if (!square) {
            throw UsageError("fit", which + " has non-square pixels (aspect " + std::to_string(sarNum) + ":" +
                                         std::to_string(sarDen) + "); --fit fit, fill or stretch scales it to square ones");
        }
        throw UsageError("fit", which + " is " + Size(width, height) + ", the output " + Size(targetWidth, targetHeight) +
                                     "; they must be the same size with --fit none (fit, fill or stretch scale it)");
    }
    if (mode == FitMode::Stretch) {
        g.scaledWidth = targetWidth;
        g.scaledHeight = targetHeight;
        return g;
    }
    // The picture as shown, its aspect kept: the smaller scale fits, the
    // larger fills.
    const double shownWidth = static_cast<double>(width) * (square ? 1.0 : static_cast<double>(sarNum) / static_cast<double>(sarDen));
    // For 640x480 into 1920x1080, sx is 3 and sy 2.25: Fit takes 2.25 and gives 1440x1080 at x
    // 240, Fill takes 3 and gives 1920x1440 at y -180.
    const double sx = targetWidth / shownWidth, sy = static_cast<double>(targetHeight) / height;
    const double s = mode == FitMode::Fit ? std::min(sx, sy) : std::max(sx, sy);
    const auto side = [](double v, int32_t target, bool fit) {
        // Within a pixel of the frame is the frame: no sliver of a border.
        if (std::fabs(v - target) < 1.0) return target;
        // Very thin pictures can round to 0, so a side is kept at 1 or more.
        const int32_t n = std::max<int32_t>(1, static_cast<int32_t>(std::lround(v)));
        return fit ? std::min(n, target) : std::max(n, target);
    };
    const bool fit = mode == FitMode::Fit;
    g.scaledWidth = side(shownWidth * s, targetWidth, fit);
    g.scaledHeight = side(height * s, targetHeight, fit);
    // Centred: borders (or the crop) split evenly, the odd pixel right and below.
    g.x = (targetWidth - g.scaledWidth) / 2;
    // Negative when filling; division truncates toward zero, so an overflow of 361 rows gives
    // -180, cropping 180 above and 181 below.
    g.y = (targetHeight - g.scaledHeight) / 2;
    return g;
}

std::string FitSummary(const std::string& which, int32_t width, int32_t height, const FitGeometry& g, FitMode mode) {
    if (g.Identity(width, height)) return {};
    std::string text = which + " " + Size(width, height) + " " +
                       (mode == FitMode::Stretch ? "stretched to " : mode == FitMode::Fill ? "scaled to fill " : "fitted into ") +
                       Size(g.width, g.height);
    if (mode == FitMode::Stretch) return text;
    text += " (scaled to " + Size(g.scaledWidth, g.scaledHeight);
    if (g.scaledWidth < g.width || g.scaledHeight < g.height) text += ", transparent borders";
    if (g.scaledWidth > g.width || g.scaledHeight > g.height) text += ", the overflow cropped";
    return text + ")";
}

// Both numbers must use up their whole text, so "1920x1080x2" and "1920x1080 " are refused. The
// outputs may already be changed when this throws.
void ParseSize(const std::string& text, int32_t& width, int32_t& height) {
    const size_t x = text.find('x');
    const auto whole = [](const std::string& t, int32_t& out) {
        const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        return !t.empty() && ec == std::errc() && ptr == t.data() + t.size();
    };
    if (x == std::string::npos || !whole(text.substr(0, x), width) || !whole(text.substr(x + 1), height) ||
        width < 2 || height < 2 || width > kLargestSide || height > kLargestSide) {
        throw UsageError("size", "'" + text + "' is not WIDTHxHEIGHT, each from 2 to " + std::to_string(kLargestSide));
    }
}

}  // namespace raycurtain
