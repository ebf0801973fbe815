// Small text helpers shared by the option and keyframe parsers.
#pragma once

#include "common/error.h"

#include <charconv>
#include <cstdint>
#include <string>
#include <vector>

namespace raycurtain {

// "a,b,,c" split on ',' gives {"a", "b", "", "c"}; an empty text gives {""}.
inline std::vector<std::string> Split(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) break;
        start = at + 1;
    }
    return parts;
}

// "-tune  film -g 12" gives {"-tune", "film", "-g", "12"}: words between
// spaces and tabs, nothing interpreted (no quotes, no variables).
inline std::vector<std::string> SplitWords(const std::string& text) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : text) {
        if (c == ' ' || c == '\t' || c == '\n') {
            if (!word.empty()) words.push_back(word);
            word.clear();
        } else {
            word.push_back(c);
        }
    }
    if (!word.empty()) words.push_back(word);
    return words;
}

// A whole number option from min to max; throws ToolError(option, ...) in
// the tool's words.
inline int64_t ParseWholeOption(const std::string& option, const std::string& text, int64_t min, int64_t max) {
    int64_t v = 0;
    const char* begin = text.data();
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(begin, end, v);
    if (begin == end || ec != std::errc() || ptr != end) {
        throw ToolError(option, "'" + text + "' is not a whole number");
    }
    if (v < min || v > max) {
        throw ToolError(option, std::to_string(v) + " is outside " + std::to_string(min) + " to " + std::to_string(max));
    }
    return v;
}

}  // namespace raycurtain
