#include "media/atomic_output.h"

#include "common/error.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

namespace fs = std::filesystem;

namespace raycurtain {

namespace {

std::atomic<unsigned> tempCounter{0};

// Temporary files in progress, readable from a signal handler: fixed slots,
// a path copied in before the slot is marked in use, no allocation.
struct PendingSlot {
    std::atomic<bool> used{false};
    char path[PATH_MAX]{};
};
constexpr size_t kPendingSlots = 64;  // far more than the files one run writes at once
PendingSlot pending[kPendingSlots];
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler reads the slots");

int ClaimSlot(const std::string& path) {
    if (path.size() >= PATH_MAX) return -1;
    for (size_t i = 0; i < kPendingSlots; ++i) {
        bool expected = false;
        if (pending[i].used.load(std::memory_order_relaxed)) continue;
        // The slot's path is written while it is not yet marked, so the
        // handler never sees a half-copied name.
        std::memcpy(pending[i].path, path.c_str(), path.size() + 1);
        if (pending[i].used.compare_exchange_strong(expected, true, std::memory_order_release)) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void ReleaseSlot(int slot) {
    if (slot >= 0) pending[static_cast<size_t>(slot)].used.store(false, std::memory_order_release);
}

extern "C" void RemovePendingAndExit(int signalNumber) {
    for (auto& slot : pending) {
        if (slot.used.load(std::memory_order_acquire)) unlink(slot.path);
    }
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// Temporaries are named ".<final name>.tmp-<pid>-<n><extension>".
std::string TempPrefix(const std::string& finalName) { return "." + finalName + ".tmp-"; }

std::string ParentOf(const std::string& path) {
    fs::path parent = fs::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

AtomicFile::AtomicFile(std::string finalPath) : final_(std::move(finalPath)) {
    const fs::path target(final_);
    // Hidden, unique per process and per file, and keeping the extension so
    // that tools choosing a writer by extension still see it.
    const std::string name = TempPrefix(target.filename().string()) + std::to_string(getpid()) +
                             "-" + std::to_string(tempCounter.fetch_add(1)) + target.extension().string();
    temp_ = (target.parent_path() / name).string();
    slot_ = ClaimSlot(temp_);
}

AtomicFile::~AtomicFile() {
    if (!done_) Discard();
}

void AtomicFile::Commit() {
    std::error_code ec;
    fs::rename(temp_, final_, ec);
    if (ec) {
        Discard();
        throw ToolError(final_, "cannot move the finished file into place: " + ec.message());
    }
    ReleaseSlot(slot_);
    slot_ = -1;
    done_ = true;
}

void AtomicFile::Discard() {
    std::error_code ec;
    fs::remove(temp_, ec);
    ReleaseSlot(slot_);
    slot_ = -1;
    done_ = true;
}

void RemoveStaleTemporaries(const std::vector<std::string>& finalPaths) {
    std::map<std::string, std::set<std::string>> prefixesByDir;
    for (const std::string& path : finalPaths) {
        prefixesByDir[ParentOf(path)].insert(TempPrefix(fs::path(path).filename().string()));
    }
    for (const auto& [dir, prefixes] : prefixesByDir) {
        std::error_code ec;
        for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            const size_t tmp = name.rfind(".tmp-");
            if (name.empty() || name[0] != '.' || tmp == std::string::npos) continue;
            if (prefixes.count(name.substr(0, tmp + 5)) == 0) continue;
            std::error_code removeError;
            fs::remove(it->path(), removeError);
        }
    }
}

void RemoveTemporaryFilesOnInterrupt() {
    struct sigaction action {};
    action.sa_handler = RemovePendingAndExit;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP}) sigaction(signalNumber, &action, nullptr);
}

void CheckOutputPath(const std::string& path) {
    if (path.empty()) throw ToolError("output", "empty file name");
    std::error_code ec;
    if (fs::is_directory(path, ec)) throw ToolError(path, "is a directory");
    const std::string parent = ParentOf(path);
    if (!fs::exists(parent, ec)) throw ToolError(path, "directory " + parent + " does not exist");
    if (!fs::is_directory(parent, ec)) throw ToolError(path, parent + " is not a directory");
    if (access(parent.c_str(), W_OK | X_OK) != 0) {
        throw ToolError(path, "cannot write in directory " + parent + ": " + std::strerror(errno));
    }
    if (fs::exists(path, ec) && access(path.c_str(), W_OK) != 0) {
        throw ToolError(path, "file exists and is not writable");
    }
}

bool SamePath(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::exists(a, ec) && fs::exists(b, ec)) {
        const bool same = fs::equivalent(a, b, ec);
        if (!ec) return same;
    }
    const fs::path ca = fs::weakly_canonical(fs::absolute(a, ec), ec);
    const fs::path cb = fs::weakly_canonical(fs::absolute(b, ec), ec);
    return ca == cb;
}

std::string Extension(const std::string& path) {
    std::string ext = fs::path(path).extension().string();
    if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return ext;
}

namespace {

// Finds a "%d" or "%0Nd" field: position, length and width.
bool FindField(const std::string& text, size_t& pos, size_t& len, int& width) {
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

}  // namespace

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
    if (FindField(pattern.suffix, p2, l2, w2) || pattern.suffix.find('%') != std::string::npos ||
        pattern.prefix.find('%') != std::string::npos) {
        throw ToolError(text, "an image sequence pattern takes exactly one frame field and no other '%'");
    }
    return pattern;
}

std::string SequencePattern::Format(int64_t frame) const {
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

}  // namespace raycurtain
