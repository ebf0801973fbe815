// The one error type of the tool: what went wrong (a file, an option) and
// why. main() prints it as "raycurtain: error: <thing>: <reason>".
//
// The image codec module throws it too. Its destructor, defined in
// error.cpp, anchors the type's vtable and type_info there, so that the
// module has no copy of its own and binds to the tool's (the tool exports
// them, see exports.list): one type, caught as such on both sides.
#pragma once

#include <algorithm>
#include <stdexcept>
#include <string>

namespace raycurtain {

class [[gnu::visibility("default")]] ToolError : public std::runtime_error {
public:
    // Both may quote the user's text (a file name, an option's value); line
    // breaks and other control characters in it are escaped, so that the
    // message stays one line.
    ToolError(std::string thing, std::string reason)
        : std::runtime_error(OneLine(thing) + ": " + OneLine(reason)), thing_(OneLine(std::move(thing))),
          reason_(OneLine(std::move(reason))) {}
    ~ToolError() override;
    ToolError(const ToolError&) = default;
    ToolError& operator=(const ToolError&) = default;
    const std::string& thing() const { return thing_; }
    const std::string& reason() const { return reason_; }

private:
    static std::string OneLine(std::string text) {
        static constexpr char kHex[] = "0123456789abcdef";
        if (std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
            return text;
        }
        std::string escaped;
        for (const char c : text) {
            const auto u = static_cast<unsigned char>(c);
            if (c == '\n') {
                escaped += "\\n";
            } else if (c == '\r') {
                escaped += "\\r";
            } else if (c == '\t') {
                escaped += "\\t";
            } else if (u < 0x20 || u == 0x7f) {
                escaped += {'\\', 'x', kHex[u >> 4], kHex[u & 15]};
            } else {
                escaped += c;
            }
        }
        return escaped;
    }

    std::string thing_;
    std::string reason_;
};

}  // namespace raycurtain
