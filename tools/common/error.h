// The one error type of the tool: what went wrong (a file, an option), why,
// and what kind of fault it is. main() prints it as
// "raycurtain: error: <thing>: <reason>" and exits with the kind's code.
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

// Usage: the command line asks for something wrong (the user fixes the
// command); Input: a file, a manifest or a module cannot be read or used;
// Output: an output cannot be written; Internal: a fault of the tool itself.
enum class ErrorKind { Usage, Input, Output, Internal };

// 2 for a usage error, 1 for every other failure.
inline int ExitCodeFor(ErrorKind kind) { return kind == ErrorKind::Usage ? 2 : 1; }

// An option as the command line spells it: "--frames", "-a".
inline std::string DashedName(const std::string& option) {
    return (option.size() == 1 ? "-" : "--") + option;
}

class [[gnu::visibility("default")]] ToolError : public std::runtime_error {
public:
    // Both may quote the user's text (a file name, an option's value); line
    // breaks and other control characters in it are escaped, so that the
    // message stays one line. option names the option the error concerns,
    // without dashes ("frames"), or is empty.
    ToolError(std::string thing, std::string reason, ErrorKind kind = ErrorKind::Input, std::string option = {})
        : std::runtime_error(OneLine(thing) + ": " + OneLine(reason)), thing_(OneLine(std::move(thing))),
          reason_(OneLine(std::move(reason))), option_(std::move(option)), kind_(kind) {}
    ~ToolError() override;
    ToolError(const ToolError&) = default;
    ToolError& operator=(const ToolError&) = default;
    const std::string& thing() const { return thing_; }
    const std::string& reason() const { return reason_; }
    const std::string& option() const { return option_; }
    ErrorKind kind() const { return kind_; }
    // The thing as a manifest or a query names it: the option's key
    // ("frames") where the error is about the option itself, else the thing.
    const std::string& KeyedThing() const {
        return !option_.empty() && thing_ == DashedName(option_) ? option_ : thing_;
    }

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
    std::string option_;
    ErrorKind kind_ = ErrorKind::Input;
};

// A value given for an option is wrong: "--frames: <reason>", exit 2.
inline ToolError UsageError(const std::string& option, std::string reason) {
    return ToolError(DashedName(option), std::move(reason), ErrorKind::Usage, option);
}

}  // namespace raycurtain
