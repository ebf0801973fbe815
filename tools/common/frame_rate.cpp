#include "common/frame_rate.h"

#include <charconv>
#include <numeric>

namespace raycurtain {

namespace {

bool ParseWhole(const char* begin, const char* end, int64_t& out) {
    if (begin == end) return false;
    const auto [ptr, ec] = std::from_chars(begin, end, out);
    return ec == std::errc() && ptr == end && out >= 0;
}

// "12", "12.5", ".5", "12." with at most six decimals, as num / 10^k.
bool ParseDecimal(const std::string& text, int64_t& num, int64_t& den) {
    const size_t dot = text.find('.');
    const std::string whole = dot == std::string::npos ? text : text.substr(0, dot);
    const std::string frac = dot == std::string::npos ? std::string() : text.substr(dot + 1);
    if (whole.empty() && frac.empty()) return false;
    if (whole.size() > 9 || frac.size() > 6) return false;
    int64_t w = 0, f = 0;
    if (!whole.empty() && !ParseWhole(whole.data(), whole.data() + whole.size(), w)) return false;
    if (!frac.empty() && !ParseWhole(frac.data(), frac.data() + frac.size(), f)) return false;
    den = 1;
    for (size_t i = 0; i < frac.size(); ++i) den *= 10;
    num = w * den + f;
    const int64_t g = std::gcd(num, den);
    if (g > 1) num /= g, den /= g;
    return true;
}

}  // namespace

FrameRate ParseFrameRate(const std::string& text) {
    FrameRate rate;
    int64_t num = 0, den = 1;
    const size_t slash = text.find('/');
    if (slash != std::string::npos) {
        if (!ParseWhole(text.data(), text.data() + slash, num) ||
            !ParseWhole(text.data() + slash + 1, text.data() + text.size(), den) || den == 0 || den > 1000000000 ||
            num > 1000000000) {
            return {};
        }
        const int64_t g = std::gcd(num, den);
        if (g > 1) num /= g, den /= g;
    } else if (!ParseDecimal(text, num, den)) {
        return {};
    }
    if (num <= 0 || num > kMaxFrameRate * den) return {};
    rate.num = num;
    rate.den = den;
    return rate;
}

std::string FormatFrameRate(FrameRate rate) {
    if (rate.den == 1) return std::to_string(rate.num);
    return std::to_string(rate.num) + "/" + std::to_string(rate.den);
}

bool ParseSeconds(const std::string& text, Seconds& out) {
    int64_t num = 0, den = 1;
    if (!ParseDecimal(text, num, den)) return false;
    out = Seconds{num, den};
    return true;
}

}  // namespace raycurtain
