/*
 * Turns typed rates and times into reduced integer fractions, and rates back into text.
 * ParseFrameRate has two routes: text with a slash is read as two whole numbers, other text goes
 * through ParseDecimal and then BroadcastRate, which may replace the decimal by an exact N *
 * 1000/1001. ParseSeconds shares the decimal route but not that replacement, so 29.97 seconds
 * stays 2997/100. Text that does not parse comes back as a rate with num 0 or as false.
 */
#include "common/frame_rate.h"

#include <charconv>
#include <cmath>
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
    // Nine whole digits and six decimals keep num below 10^15, so the arithmetic below cannot
    // overflow int64_t.
    if (whole.size() > 9 || frac.size() > 6) return false;
    int64_t w = 0, f = 0;
    if (!whole.empty() && !ParseWhole(whole.data(), whole.data() + whole.size(), w)) return false;
    if (!frac.empty() && !ParseWhole(frac.data(), frac.data() + frac.size(), f)) return false;
    den = 1;
    for (size_t i = 0; i < frac.size(); ++i) den *= 10;
    num = w * den + f;
    // "2.50" arrives as 250/100 and leaves as 5/2; zero has gcd(0, den) = den and becomes 0/1.
    const int64_t g = std::gcd(num, den);
    if (g > 1) num /= g, den /= g;
    return true;
}

// The rates of the NTSC family, typed as their rounded decimals (23.976,
// 23.98, 29.97, 47.952, 59.94, 119.88), are the broadcast rates
// N * 1000/1001 people mean by them, as editors take them.
constexpr int64_t kBroadcastBases[] = {24, 30, 48, 60, 120};

bool BroadcastRate(const std::string& text, int64_t num, int64_t den, FrameRate& rate) {
    // den is 1 for whole values such as 25 or 30.00. With a larger den and no slash the text must
    // contain a dot, which the count of decimals relies on.
    if (den == 1 || text.find('/') != std::string::npos) return false;
    const size_t decimals = text.size() - text.find('.') - 1;
    double unit = 1.0;
    for (size_t i = 0; i < decimals; ++i) unit /= 10.0;
    // 23.98 has unit 0.01 and lies about 0.004 from 24000/1001, within the half unit of 0.005;
    // 23.97 lies about 0.006 away and stays 2397/100.
    for (const int64_t base : kBroadcastBases) {
        const double exact = static_cast<double>(base) * 1000.0 / 1001.0;
        // The typed number is the exact rate rounded to the digits typed.
        if (decimals >= 2 && std::fabs(static_cast<double>(num) / static_cast<double>(den) - exact) <= unit / 2.0) {
            rate.num = base * 1000;
            rate.den = 1001;
            return true;
        }
    }
    return false;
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
    } else if (BroadcastRate(text, num, den, rate)) {
        return rate;
    }
    // The bound is multiplied out to stay in integers: 1000 passes, 1000.5 = 2001/2 does not,
    // because 2001 > 2000.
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
