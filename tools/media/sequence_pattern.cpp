/*
 * Parses image sequence names by hand and finds the files that bear them. Parse splits the text
 * around its one frame field into prefix, width and suffix; Format and Text join the parts again
 * as a file name or as the pattern. Both directory listings share MatchingFrames, which takes an
 * entry when Format gives back exactly its name. Existing splits the directory off the prefix
 * first, since directory entries carry bare names.
 */
#include "media/sequence_pattern.h"

#include "common/error.h"
#include "media/paths.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

namespace raycurtain {

namespace {

// Finds a "%d" or "%0Nd" field: position, length and width.
bool FindField(const std::string& text, size_t& pos, size_t& len, int& width) {
    // "%04d" gives length 4 and width 4, "%d" length 2 and width 0. "%4d", "%0d" and "%012d" are
    // no field, and the scan goes on after their '%'.
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') continue;
        size_t j = i + 1;
        int w = 0;
        if (j < text.size() && text[j] == '0') {
            ++j;
            if (j >= text.size() || !std::isdigit(static_cast<unsigned char>(text[j]))) continue;
            w = text[j] - '0';
            ++j;
            if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) continue;
        }
        if (j < text.size() && text[j] == 'd') {
            pos = i;
            len = j + 1 - i;
            width = w;
            return true;
        }
    }
    return false;
}

std::vector<int64_t> MatchingFrames(DIR* dir, const SequencePattern& names) {
    std::vector<int64_t> numbers;
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        // Leaves room for at least one digit, and keeps the subtractions below from wrapping.
        if (name.size() <= names.prefix.size() + names.suffix.size()) continue;
        if (name.compare(0, names.prefix.size(), names.prefix) != 0) continue;
        if (name.compare(name.size() - names.suffix.size(), names.suffix.size(), names.suffix) != 0) continue;
        const std::string digits =
            name.substr(names.prefix.size(), name.size() - names.prefix.size() - names.suffix.size());
        // Twelve digits at most keep stoll within range.
        if (digits.size() > 12 ||
            !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; })) {
            continue;
        }
        const int64_t n = std::stoll(digits);
        // With "%04d", "0012" reads as 12 and formats back the same; "12" and "00012" do not and
        // are passed over. So no number can come up twice.
        if (names.Format(n) == name) numbers.push_back(n);
    }
    std::sort(numbers.begin(), numbers.end());
    return numbers;
}

}  // namespace

std::vector<int64_t> FramesIn(const std::string& dirPath, const SequencePattern& names, const std::string& what) {
    DIR* dir = opendir(dirPath.c_str());
    if (dir == nullptr) throw ToolError(what, "cannot list directory " + dirPath + ": " + ErrnoText(errno));
    std::vector<int64_t> numbers = MatchingFrames(dir, names);
    closedir(dir);
    return numbers;
}

std::vector<int64_t> FramesInAt(int dirFd, const SequencePattern& names, const std::string& what) {
    // closedir closes the descriptor it was given, so a duplicate is listed and dirFd stays open
    // for the caller.
    const int fd = dup(dirFd);
    DIR* dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (dir == nullptr) {
        const int error = errno;
        if (fd >= 0) close(fd);
        throw ToolError(what, "cannot list the directory: " + ErrnoText(error));
    }
    rewinddir(dir);  // a duplicate shares the position of earlier listings
    std::vector<int64_t> numbers = MatchingFrames(dir, names);
    closedir(dir);
    return numbers;
}

bool SequencePattern::Looks(const std::string& text) {
    size_t pos = 0, len = 0;
    int width = 0;
    return FindField(text, pos, len, width);
}

SequencePattern SequencePattern::Parse(const std::string& text) {
    size_t pos = 0, len = 0;
    int width = 0;
    if (!FindField(text, pos, len, width)) {
        throw ToolError(text, "not an image sequence pattern (needs %d or %0Nd, e.g. frame_%04d.png)");
    }
    SequencePattern pattern;
    pattern.prefix = text.substr(0, pos);
    pattern.suffix = text.substr(pos + len);
    pattern.width = width;
    size_t p2 = 0, l2 = 0;
    int w2 = 0;
    // A '%' left on either side is refused: "%%04d" has its field at the second '%', which leaves
    // one in the prefix.
    if (FindField(pattern.suffix, p2, l2, w2) || pattern.suffix.find('%') != std::string::npos ||
        pattern.prefix.find('%') != std::string::npos) {
        throw ToolError(text, "an image sequence pattern takes exactly one frame field and no other '%'",
                        ErrorKind::Usage);
    }
    return pattern;
}

std::string SequencePattern::Format(int64_t frame) const {
    // The sign is put on after padding: -5 at width 4 gives "-0005".
    std::string digits = std::to_string(frame < 0 ? -frame : frame);
    if (static_cast<int>(digits.size()) < width) {
        digits.insert(0, static_cast<size_t>(width) - digits.size(), '0');
    }
    if (frame < 0) digits.insert(0, 1, '-');
    return prefix + digits + suffix;
}

std::string SequencePattern::Text() const {
    return prefix + (width > 0 ? "%0" + std::to_string(width) + "d" : std::string("%d")) + suffix;
}

std::vector<int64_t> SequencePattern::Existing() const {
    // "out/frame_%04d.png" lists "out/" for names that begin with "frame_".
    const size_t slash = prefix.rfind('/');
    const std::string dirText = slash == std::string::npos ? std::string() : prefix.substr(0, slash + 1);
    SequencePattern names = *this;
    names.prefix = prefix.substr(dirText.size());
    return FramesIn(dirText.empty() ? std::string(".") : dirText, names, Text());
}

}  // namespace raycurtain
