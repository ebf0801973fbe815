// Small text helpers shared by the option and keyframe parsers.
#pragma once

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

}  // namespace raycurtain
