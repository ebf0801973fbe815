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
#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>

namespace raycurtain {

// The most characters of one part of a message (a file name, a reason, a
// quoted value): a message stays one readable line whatever the input (a
// library's accumulated error text, a 50 MB manifest value).
inline constexpr size_t kMessagePartMax = 300;

// Control characters escaped ("\n", "\x1b"): text quoted in a message
// cannot break its line or drive a terminal.
inline std::string EscapeControls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (u < 0x20 || u == 0x7f) {
            out += {'\\', 'x', kHex[u >> 4], kHex[u & 15]};
        } else {
            out += c;
        }
    }
    return out;
}

// The text as it appears in a message: controls escaped, and of a text
// longer than `most` bytes only its start and its end (where a path's file
// name is), the middle replaced by "... [N bytes left out] ...". A cut
// never splits a UTF-8 sequence. Only the kept parts are escaped, so that a
// huge text costs no more than a short one.
inline std::string MessageText(std::string_view text, size_t most = kMessagePartMax) {
    if (text.size() <= most) return EscapeControls(text);
    auto atCharStart = [&](size_t at) {
        while (at > 0 && at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) --at;
        return at;
    };
    constexpr size_t kMarkerRoom = 40;
    const size_t keep = most > kMarkerRoom ? most - kMarkerRoom : 0;
    const size_t headEnd = atCharStart(keep * 2 / 3);
    const size_t tailStart = atCharStart(text.size() - (keep - keep * 2 / 3));
    return EscapeControls(text.substr(0, headEnd)) + " ... [" + std::to_string(tailStart - headEnd) +
           " bytes left out] ... " + EscapeControls(text.substr(tailStart));
}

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
    // Both may quote the user's text (a file name, an option's value) or a
    // library's: each is kept as MessageText gives it, one bounded line.
    // option names the option the error concerns, without dashes
    // ("frames"), or is empty.
    ToolError(const std::string& thing, const std::string& reason, ErrorKind kind = ErrorKind::Input,
              std::string option = {})
        : std::runtime_error(MessageText(thing) + ": " + MessageText(reason)), thing_(MessageText(thing)),
          reason_(MessageText(reason)), option_(std::move(option)), kind_(kind) {}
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
