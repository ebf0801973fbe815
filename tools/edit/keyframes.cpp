/*
 * Turns parameter text into numbers and samples them over a transition. Track::Parse cuts the text
 * into keys, has ParseValue check each value by the parameter's kind, and keeps the keys sorted by
 * frame; InPixels then replaces percentages by pixels of a known layer size, and At reads the
 * value at a frame. Points given in percent must pass through InPixels before At, which does not
 * look at the percent bits. Parameter text that does not parse ends in a UsageError carrying the
 * parameter's option name. The easing functions are independent of tracks and give the completion
 * curve.
 */
#include "edit/keyframes.h"

#include "common/error.h"
#include "common/text.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace raycurtain {

namespace {

// 16.16 holds -32768 .. 32767.99998; keep user values well inside it.
constexpr double kFixedLimit = 32767.0;

// Up to ten significant digits without trailing zeros, so 50.0 prints as 50.
std::string Number(double v) {
    char text[64];
    std::snprintf(text, sizeof text, "%.10g", v);
    return text;
}

// True only when the whole trimmed text is one finite number: 12x stops short of the end, and inf
// or nan, which from_chars can read, fail the last test. out may be written even when the result
// is false, so callers use it only after true.
bool ParseDouble(const std::string& raw, double& out) {
    const std::string text = Trim(raw);
    if (text.empty()) return false;
    const char* begin = text.data();
    // from_chars accepts a leading minus but no plus.
    if (*begin == '+') ++begin;
    const auto [end, ec] = std::from_chars(begin, text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size() && std::isfinite(out);
}

// Never returns, which lets cases of ParseValue end here without a return of their own.
[[noreturn]] void Fail(const ParamDesc& desc, const std::string& reason) {
    throw UsageError(desc.option, reason);
}

double ParseNumber(const ParamDesc& desc, const std::string& text, const char* what) {
    double v = 0.0;
    if (!ParseDouble(text, v)) Fail(desc, "'" + Trim(text) + "' is not " + what);
    return v;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Reads red, green, blue and an optional alpha, but returns alpha first: FF8000 becomes {255, 255,
// 128, 0}. Alpha is 255 when it is not given.
Value ParseColor(const ParamDesc& desc, const std::string& raw) {
    std::string text = Trim(raw);
    const std::string usage = "'" + text + "' is not a colour (RRGGBB, RRGGBBAA or r,g,b[,a] with 0..255)";
    if (text.find(',') != std::string::npos) {
        const std::vector<std::string> parts = Split(text, ',');
        if (parts.size() != 3 && parts.size() != 4) Fail(desc, usage);
        double c[4] = {0, 0, 0, 255};
        for (size_t i = 0; i < parts.size(); ++i) {
            double v = 0.0;
            if (!ParseDouble(parts[i], v) || v != std::floor(v) || v < 0 || v > 255) Fail(desc, usage);
            c[i] = v;
        }
        return {c[3], c[0], c[1], c[2]};
    }
    // Dropped only for the hex form; a # before comma-separated numbers is refused above.
    if (!text.empty() && text[0] == '#') text.erase(0, 1);
    if (text.size() != 6 && text.size() != 8) Fail(desc, usage);
    double c[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < text.size() / 2; ++i) {
        const int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) Fail(desc, usage);
        c[i] = hi * 16 + lo;
    }
    return {c[3], c[0], c[1], c[2]};
}

// "50%" -> "50"; the percent mark is read by PercentBits.
std::string StripPercent(const std::string& raw) {
    std::string text = Trim(raw);
    if (!text.empty() && text.back() == '%') text.pop_back();
    return text;
}

// Needs the text with its percent marks still in place. 50%,20 gives 1, 20,50% gives 2 and 50%,25%
// gives 3; kinds other than Point give 0.
unsigned PercentBits(const ParamDesc& desc, const std::string& text) {
    if (desc.kind != ParamDesc::Kind::Point) return 0;
    const std::vector<std::string> parts = Split(text, ',');
    unsigned bits = 0;
    for (size_t i = 0; i < parts.size() && i < 2; ++i) {
        const std::string t = Trim(parts[i]);
        if (!t.empty() && t.back() == '%') bits |= 1u << i;
    }
    return bits;
}

}  // namespace

// Each run of other characters becomes one dash, with none at either end: "Width (%)" gives
// "width".
std::string OptionName(const std::string& paramName) {
    std::string out;
    for (const char ch : paramName) {
        // isalnum and tolower are undefined for negative values, which a plain char can hold for
        // non-ASCII bytes.
        const unsigned char c = static_cast<unsigned char>(ch);
        if (std::isalnum(c)) {
            out.push_back(static_cast<char>(std::tolower(c)));
        } else if (!out.empty() && out.back() != '-') {
            out.push_back('-');
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out;
}

Value ParseValue(const ParamDesc& desc, const std::string& text) {
    switch (desc.kind) {
    case ParamDesc::Kind::Slider: {
        const double v = ParseNumber(desc, text, "a number");
        if (v < desc.validMin || v > desc.validMax) {
            Fail(desc, Number(v) + " is outside the valid range " + Number(desc.validMin) + " to " +
                           Number(desc.validMax));
        }
        return {v};
    }
    case ParamDesc::Kind::Angle: {
        const double v = ParseNumber(desc, text, "an angle in degrees");
        if (std::fabs(v) > kFixedLimit) Fail(desc, Number(v) + " degrees is outside -32767 to 32767");
        return {v};
    }
    case ParamDesc::Kind::Checkbox: {
        const std::string t = Lower(Trim(text));
        if (t == "on" || t == "1" || t == "true" || t == "yes") return {1.0};
        if (t == "off" || t == "0" || t == "false" || t == "no") return {0.0};
        Fail(desc, "'" + Trim(text) + "' is not on or off");
    }
    case ParamDesc::Kind::Color:
        return ParseColor(desc, text);
    case ParamDesc::Kind::Point: {
        const std::vector<std::string> parts = Split(text, ',');
        if (parts.size() != 2) {
            Fail(desc, "'" + Trim(text) + "' is not a point X,Y in layer pixels (or percent of the layer: 50%,50%)");
        }
        // The mark is lost here, so 50% yields 50 just as plain 50 does; whoever keeps the value
        // must store PercentBits of the same text beside it.
        const double x = ParseNumber(desc, StripPercent(parts[0]), "a coordinate");
        const double y = ParseNumber(desc, StripPercent(parts[1]), "a coordinate");
        if (std::fabs(x) > kFixedLimit || std::fabs(y) > kFixedLimit) {
            Fail(desc, "'" + Trim(text) + "' lies outside -32767 to 32767 pixels");
        }
        return {x, y};
    }
    case ParamDesc::Kind::Popup: {
        const std::string t = Lower(Trim(text));
        for (size_t i = 0; i < desc.choices.size(); ++i) {
            // Names are tried before numbers, so a choice whose name is itself a number wins over
            // that position. Positions count from 1.
            if (Lower(desc.choices[i]) == t) return {static_cast<double>(i + 1)};
        }
        double v = 0.0;
        if (ParseDouble(t, v) && v == std::floor(v) && v >= 1 && v <= static_cast<double>(desc.choices.size())) {
            return {v};
        }
        std::string names;
        for (const std::string& c : desc.choices) names += (names.empty() ? "" : ", ") + Lower(c);
        Fail(desc, "unknown choice '" + Trim(text) + "' (choose " + names + ")");
    }
    }
    Fail(desc, "unsupported parameter type");
}

std::string FormatValue(const ParamDesc& desc, const Value& value) {
    switch (desc.kind) {
    case ParamDesc::Kind::Slider:
    case ParamDesc::Kind::Angle:
        return value.empty() ? std::string() : Number(value[0]);
    case ParamDesc::Kind::Checkbox:
        return !value.empty() && value[0] != 0.0 ? "on" : "off";
    case ParamDesc::Kind::Point:
        return value.size() < 2 ? std::string() : Number(value[0]) + "," + Number(value[1]);
    case ParamDesc::Kind::Color: {
        if (value.size() < 4) return {};
        char text[16];
        // Stored alpha first but printed alpha last, in the RRGGBBAA order that ParseColor reads.
        std::snprintf(text, sizeof text, "%02X%02X%02X%02X", static_cast<unsigned>(value[1]),
                      static_cast<unsigned>(value[2]), static_cast<unsigned>(value[3]),
                      static_cast<unsigned>(value[0]));
        return text;
    }
    case ParamDesc::Kind::Popup: {
        if (value.empty()) return {};
        const size_t i = static_cast<size_t>(value[0]);
        return i >= 1 && i <= desc.choices.size() ? Lower(desc.choices[i - 1]) : Number(value[0]);
    }
    }
    return {};
}

// Text without @ becomes a single key at frame 0, which At holds for every frame. Otherwise a
// value runs up to its @ and a frame up to the next comma or semicolon, which is how a point keeps
// its inner comma: 10,20@0,30,40@48 splits into 10,20 at 0 and 30,40 at 48.
Track Track::Parse(const ParamDesc& desc, const std::string& text) {
    Track track;
    track.kind_ = desc.kind;
    if (text.find('@') == std::string::npos) {
        track.keys_.push_back({0.0, ParseValue(desc, text), PercentBits(desc, text)});
        return track;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t at = text.find('@', pos);
        if (at == std::string::npos) Fail(desc, "'" + Trim(text.substr(pos)) + "' has no @frame (keyframes are value@frame,...)");
        const std::string valueText = text.substr(pos, at - pos);
        size_t end = at + 1;
        while (end < text.size() && text[end] != ',' && text[end] != ';') ++end;
        const std::string frameText = text.substr(at + 1, end - at - 1);
        double frame = 0.0;
        if (!ParseDouble(frameText, frame) || frame < 0) {
            Fail(desc, "'" + Trim(frameText) + "' is not a frame number (keyframes are value@frame,...)");
        }
        for (const Keyframe& k : track.keys_) {
            // Two keys on one frame would make At divide by a zero distance.
            if (k.frame == frame) Fail(desc, "two keyframes at frame " + Number(frame));
        }
        track.keys_.push_back({frame, ParseValue(desc, valueText), PercentBits(desc, valueText)});
        pos = end + 1;
    }
    // Keys may be written in any order; At and LateKeyframes rely on them being sorted.
    std::sort(track.keys_.begin(), track.keys_.end(),
              [](const Keyframe& a, const Keyframe& b) { return a.frame < b.frame; });
    return track;
}

Track Track::InPixels(double layerWidth, double layerHeight) const {
    Track track = *this;
    for (Keyframe& key : track.keys_) {
        if (key.percent & 1u) key.value.at(0) = key.value.at(0) / 100.0 * layerWidth;
        if (key.percent & 2u) key.value.at(1) = key.value.at(1) / 100.0 * layerHeight;
        // Cleared so that applying InPixels to the result again changes nothing.
        key.percent = 0;
    }
    return track;
}

// Between keys 10@0 and 30@48, frame 12 gives t = 0.25 and the value 15.
Value Track::At(double frame) const {
    // These two exits hold the end values and also keep the search below inside the list, because
    // a later key is then certain to exist.
    if (frame <= keys_.front().frame) return keys_.front().value;
    if (frame >= keys_.back().frame) return keys_.back().value;
    size_t i = 1;
    while (keys_[i].frame < frame) ++i;
    const Keyframe& a = keys_[i - 1];
    const Keyframe& b = keys_[i];
    if (frame == b.frame) return b.value;
    // A value between two choices or between on and off has no meaning, so the earlier key holds
    // until the frame of the next one.
    if (kind_ == ParamDesc::Kind::Checkbox || kind_ == ParamDesc::Kind::Popup) return a.value;
    const double t = (frame - a.frame) / (b.frame - a.frame);
    Value v(a.value.size());
    for (size_t c = 0; c < v.size(); ++c) {
        v[c] = a.value[c] + (b.value[c] - a.value[c]) * t;
        // Colour components stay whole numbers, halves rounding up: 127.5 becomes 128.
        if (kind_ == ParamDesc::Kind::Color) v[c] = std::floor(v[c] + 0.5);
    }
    return v;
}

Easing ParseEasing(const std::string& text) {
    // The position in kEasingNames is cast straight to Easing, so both must keep the same order.
    return static_cast<Easing>(ChoiceIndex("easing", text, kEasingNames));
}

double Eased(double t, Easing easing) {
    switch (easing) {
    case Easing::EaseIn: return t * t;
    case Easing::EaseOut: return 1.0 - (1.0 - t) * (1.0 - t);
    // The halves meet at 0.5: t = 0.25 gives 0.125 and t = 0.75 gives 0.875.
    case Easing::EaseInOut: return t < 0.5 ? 2.0 * t * t : 1.0 - 2.0 * (1.0 - t) * (1.0 - t);
    case Easing::Linear: break;
    }
    return t;
}

// Frames outside the transition are clamped to 0 or 100, and fewer than two frames give 0, which
// avoids dividing by zero. With 5 frames, frame 1 is 25 when linear and 6.25 with ease-in.
double CompletionAt(int64_t frame, int64_t frames, Easing easing) {
    if (frames < 2 || frame <= 0) return 0.0;
    if (frame >= frames - 1) return 100.0;
    const double last = static_cast<double>(frames - 1);
    const double i = static_cast<double>(frame);
    if (easing == Easing::Linear) return 100.0 * i / last;
    return 100.0 * Eased(i / last, easing);
}

}  // namespace raycurtain
