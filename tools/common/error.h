// The one error type of the tool: what went wrong (a file, an option) and
// why. main() prints it as "raycurtain: error: <thing>: <reason>".
#pragma once

#include <stdexcept>
#include <string>

namespace raycurtain {

class ToolError : public std::runtime_error {
public:
    ToolError(std::string thing, std::string reason)
        : std::runtime_error(thing + ": " + reason), thing_(std::move(thing)),
          reason_(std::move(reason)) {}
    const std::string& thing() const { return thing_; }
    const std::string& reason() const { return reason_; }

private:
    std::string thing_;
    std::string reason_;
};

}  // namespace raycurtain
