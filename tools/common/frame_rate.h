// Exact frame rates and instants. Rates such as 30000/1001 are kept as the
// fraction they are, so frame times never drift.
#pragma once

#include <cstdint>
#include <string>

namespace raycurtain {

// Frames per second as a fraction; num 0 means "none" (a still image, or a
// sequence that runs at whatever rate the output has).
struct FrameRate {
    int64_t num = 0;
    int64_t den = 1;
    bool known() const { return num > 0 && den > 0; }
    double value() const { return known() ? static_cast<double>(num) / static_cast<double>(den) : 0.0; }
};

// A point in time or a duration in seconds, exactly: num / den.
struct Seconds {
    int64_t num = 0;
    int64_t den = 1;
    double value() const { return static_cast<double>(num) / static_cast<double>(den); }
};

// The fastest rate the tool takes, in frames per second.
inline constexpr int64_t kMaxFrameRate = 1000;

// "25", "23.976", "30000/1001", "24000/1001". Decimals keep up to six
// places exactly, except the rounded broadcast rates (23.976 or 23.98,
// 29.97, 47.952, 59.94, 119.88), which are N * 1000/1001 exactly. Empty
// result (num 0) for text that is not a positive rate up to kMaxFrameRate
// frames per second.
FrameRate ParseFrameRate(const std::string& text);
// "25", "30000/1001": the form ffmpeg takes back unchanged.
std::string FormatFrameRate(FrameRate rate);

// A non-negative decimal number of seconds ("2", "2.5", "0.04") as an exact
// fraction; false for anything else.
bool ParseSeconds(const std::string& text, Seconds& out);

}  // namespace raycurtain
