/*
 * Splits, joins and compares paths and words errno values; of these helpers SamePath alone looks
 * at the file system, the others work on text.
 */
#include "media/paths.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

namespace raycurtain {

std::string ParentOf(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

std::string NameOf(const std::string& path) { return fs::path(path).filename().string(); }

std::string JoinPath(const std::string& dir, const std::string& name) {
    return dir == "/" ? "/" + name : dir + "/" + name;
}

bool SamePath(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        // Compares the files themselves, so a hard link or symbolic link to a file counts as that
        // file.
        const bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    // For a file not made yet: the part that exists is resolved through its links, the rest is
    // tidied as text.
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return ca == cb;
}

std::string Extension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    // "a/Shot.PNG" gives ".PNG", then "PNG", then "png".
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

std::string ErrnoText(int error) {
    std::string text = std::strerror(error);
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    return text;
}

}  // namespace raycurtain
