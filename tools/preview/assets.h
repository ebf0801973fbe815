// The page's files, compiled into the program from assets/ at build time.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace raycurtain::preview {

struct Asset {
    std::string_view name;  // file name in assets/, served as "/" + name
    std::string_view body;
};

std::span<const Asset> Assets();

// The asset served at a request path ("/" is index.html), or null.
const Asset* FindAsset(std::string_view path);
// By the name's extension; unknown ones are served as bytes.
std::string_view ContentType(std::string_view name);

}  // namespace raycurtain::preview
