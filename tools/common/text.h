// Small text helpers shared by the option and keyframe parsers.
#pragma once

#include "common/error.h"

#include <algorithm>
#include <cctype>
#include <span>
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

// text in single quotes, each quote in it written '\'' (closed, an
// escaped quote, opened again): the form a POSIX shell and ffmpeg's concat
// lists read back as the text itself.
inline std::string SingleQuoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

inline std::string Trim(const std::string& text) {
    size_t b = 0, e = text.size();
    while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
    return text.substr(b, e - b);
}

inline std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// "a, b or c".
inline std::string JoinChoices(std::span<const char* const> names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + std::string(names[i]);
    }
    return text;
}

// The position of text among names, in any case and with spaces around
// ignored; throws UsageError(option, "unknown <option> '<text>' (choose
// ...)") for any other text.
inline size_t ChoiceIndex(const std::string& option, const std::string& text, std::span<const char* const> names) {
    const std::string t = Lower(Trim(text));
    for (size_t i = 0; i < names.size(); ++i) {
        if (t == names[i]) return i;
    }
    throw UsageError(option, "unknown " + option + " '" + Trim(text) + "' (choose " + JoinChoices(names) + ")");
}

}  // namespace raycurtain
