/*
 * Finds the compiled-in asset for a request path and picks a content type from a file name's
 * ending.
 */
#include "preview/assets.h"

namespace raycurtain::preview {

const Asset* FindAsset(std::string_view path) {
    if (path == "/") path = "/index.html";
    // Names are stored without the slash, so "/app.js" looks for "app.js", and the match must be
    // exact.
    if (path.empty() || path.front() != '/') return nullptr;
    path.remove_prefix(1);
    for (const Asset& asset : Assets()) {
        if (asset.name == path) return &asset;
    }
    return nullptr;
}

std::string_view ContentType(std::string_view name) {
    struct Type {
        std::string_view extension, type;
    };
    static constexpr Type types[] = {{".html", "text/html; charset=utf-8"},
                                     {".js", "text/javascript; charset=utf-8"},
                                     {".css", "text/css; charset=utf-8"},
                                     {".svg", "image/svg+xml"},
                                     {".png", "image/png"}};
    for (const Type& t : types) {
        // The length test comes first: for a name shorter than the extension the unsigned
        // subtraction would wrap and substr would throw.
        if (name.size() >= t.extension.size() && name.substr(name.size() - t.extension.size()) == t.extension) {
            return t.type;
        }
    }
    return "application/octet-stream";
}

}  // namespace raycurtain::preview
