/*
 * Records a finished output in a JSON file beside it and later decides from that record whether
 * the output still stands. EntryHash condenses the inputs and settings of an entry into one
 * digest, which WriteSidecar stores and ReadFinished compares with the current one. Both sides
 * describe the output files through FileCheck, so a change there makes existing records stop
 * matching. On reading, a record that is damaged or does not match counts as no record, while a
 * failure to write one is an error.
 */
#include "batch/sidecar.h"

#include "common/error.h"
#include "batch/small_file.h"
#include "media/atomic_output.h"
#include "media/image_formats.h"

#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace raycurtain {

namespace {

using Json = nlohmann::json;

// Raised whenever the meaning of a sidecar or of the hashed text changes.
constexpr int kSidecarVersion = 2;
// Bytes hashed at each end of an output file: the headers and the index a
// truncation or a rewrite changes, at a cost that stays small for long
// sequences.
constexpr uint64_t kCheckBytes = 4096;

// Add may be called any number of times, then Hex once: finalizing ends the digest, and the
// context is not initialized again.
class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
            throw ToolError("sha256", "the digest is not available");
        }
    }
    void Add(const void* data, size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }
    std::string Hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        EVP_DigestFinal_ex(ctx_.get(), digest, &size);
        std::string text;
        char byte[3];
        for (unsigned int i = 0; i < size; ++i) {
            // The padding keeps the leading zero, so byte 10 becomes 0a and 32 bytes always give
            // 64 characters. The third char of the buffer holds the terminator.
            std::snprintf(byte, sizeof byte, "%02x", digest[i]);
            text += byte;
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

// 17 significant digits are enough to tell any two different finite doubles apart, so the smallest
// change of a key alters the hash. 0.1 is written as 0.10000000000000001.
std::string Exact(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// A file's identity as make sees it: size and modification time. Sequence
// inputs list every file of their folder that can belong to the pattern.
std::string InputIdentity(const std::string& path) {
    if (path.empty()) return "none";
    // Made absolute and normalized as text only, so the same file named as x or ./x from one
    // folder gives the same identity. Symbolic links are not resolved.
    std::string text = fs::absolute(path).lexically_normal().string();
    // Gives name:size:time for one file. A missing file does not throw but is written as 0:0, so
    // its later appearance changes the hash.
    auto stamp = [](const fs::path& file) {
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        const auto time = fs::last_write_time(file, ec);
        return " " + file.filename().string() + ":" + std::to_string(ec ? 0 : size) + ":" +
               std::to_string(ec ? 0 : time.time_since_epoch().count());
    };
    if (!SequencePattern::Looks(path)) return text + stamp(path);
    const SequencePattern pattern = SequencePattern::Parse(path);
    const fs::path dir = fs::path(pattern.prefix).parent_path();
    const std::string head = fs::path(pattern.prefix).filename().string();
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be opened sets ec, and the loop then adds no names instead of throwing.
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The name must be longer than both ends together, so that they cannot overlap: with
        // prefix "shot." and suffix ".exr", shot.exr starts and ends correctly but has only 8
        // characters against 9 and is left out.
        if (name.size() > head.size() + pattern.suffix.size() && name.rfind(head, 0) == 0 &&
            name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) == 0) {
            names.push_back(name);
        }
    }
    // Directory order is unspecified; without sorting, the same files could hash differently from
    // one run to the next.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) text += stamp((dir.empty() ? fs::path(".") : dir) / name);
    return text;
}

// SHA-256 of the first and last kCheckBytes of a regular file (all of it
// when smaller); nothing for anything else.
std::optional<std::pair<uint64_t, std::string>> FileCheck(const std::string& path) {
    try {
        const InputFile file(path);
        const uint64_t size = file.size();
        std::string bytes(static_cast<size_t>(std::min(size, 2 * kCheckBytes)), '\0');
        // Up to 8192 bytes the two ends would meet or overlap, so the file is read whole. For
        // 10000 bytes the pieces are 0-4095 and 5904-9999.
        if (size <= 2 * kCheckBytes) {
            bytes.resize(file.ReadAt(0, bytes.data(), bytes.size()));
        } else {
            const size_t head = file.ReadAt(0, bytes.data(), kCheckBytes);
            const size_t tail = file.ReadAt(size - kCheckBytes, bytes.data() + kCheckBytes, kCheckBytes);
            bytes.resize(head + tail);
        }
        return std::make_pair(size, Sha256Hex(bytes));
    } catch (const ToolError&) {
        return std::nullopt;
    }
}

}  // namespace

std::string SidecarPath(const std::string& output) { return output + ".raycurtain.json"; }

// Call this once the output files are complete and in place, since their sizes and digests are
// taken from disk here. They must come in the order OutputFiles gives, because ReadFinished
// compares them position by position. The list comes from files; sidecar.files is not used.
void WriteSidecar(const std::string& output, Sidecar sidecar, const std::vector<std::string>& files) {
    Json j;
    j["producer"] = "raycurtain batch";
    j["version"] = kSidecarVersion;
    j["entry"] = sidecar.entryHash;
    j["first"] = sidecar.first;
    j["last"] = sidecar.last;
    j["width"] = sidecar.width;
    j["height"] = sidecar.height;
    j["bits"] = sidecar.bits;
    j["node"] = sidecar.node;
    j["attempt"] = sidecar.attempt;
    j["time"] = sidecar.time;
    Json list = Json::array();
    for (const std::string& file : files) {
        const auto check = FileCheck(file);
        // Thrown before anything is written, so no new record appears for an output that cannot be
        // checked.
        if (!check) throw ToolError(file, "the finished output is gone or no longer a regular file");
        list.push_back({{"name", fs::path(file).filename().string()}, {"bytes", check->first}, {"check", check->second}});
    }
    j["files"] = std::move(list);
    WriteSmallFile(SidecarPath(output), j.dump(1) + "\n", "the record of the finished output");
}

// Returns a record only if version, hash, frame range and every output file match. The cheap
// comparisons come first, and output files are read only after they pass.
std::optional<Sidecar> ReadFinished(const std::string& output, const std::string& hash, int64_t first, int64_t last) {
    const std::string path = SidecarPath(output);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return std::nullopt;
    try {
        const Json j = Json::parse(ReadSmallFile(path, kMaxSidecarBytes, "a sidecar"));
        // A missing key makes at() throw, which ends below as no record. Refusing last < first
        // keeps the frame count passed to OutputFiles at 1 or more.
        if (j.at("version").get<int>() != kSidecarVersion || j.at("entry").get<std::string>() != hash ||
            j.at("first").get<int64_t>() != first || j.at("last").get<int64_t>() != last || last < first) {
            return std::nullopt;
        }
        Sidecar sidecar;
        sidecar.entryHash = hash;
        sidecar.first = first;
        sidecar.last = last;
        sidecar.width = j.at("width").get<int32_t>();
        sidecar.height = j.at("height").get<int32_t>();
        sidecar.bits = j.at("bits").get<int>();
        // These three are information only: they are not compared, and a record without them is
        // still accepted with the defaults.
        sidecar.node = j.value("node", std::string());
        sidecar.attempt = j.value("attempt", int64_t{0});
        sidecar.time = j.value("time", int64_t{0});
        // The files the output consists of, by name and number, and each
        // as it was when it was recorded.
        // (A sequence is numbered from its first frame: from 0 for a whole
        // output, from the part's first for a part.)
        const std::vector<std::string> expected = OutputFiles(output, last - first + 1, first);
        const Json& files = j.at("files");
        if (!files.is_array() || files.size() != expected.size()) return std::nullopt;
        for (size_t i = 0; i < expected.size(); ++i) {
            const Json& f = files[i];
            SidecarFile file{f.at("name").get<std::string>(), f.at("bytes").get<uint64_t>(),
                             f.at("check").get<std::string>()};
            if (file.name != fs::path(expected[i]).filename().string()) return std::nullopt;
            // The file opened is the expected one; the name in the record is only compared, never
            // used as a path.
            const auto check = FileCheck(expected[i]);
            if (!check || check->first != file.bytes || check->second != file.check) return std::nullopt;
            sidecar.files.push_back(std::move(file));
        }
        return sidecar;
    } catch (const Json::exception&) {
        return std::nullopt;  // not ours or damaged: redo the output
    } catch (const ToolError&) {
        return std::nullopt;  // not a regular file, or too large: not ours
    }
}

std::string Sha256Hex(std::string_view data) {
    Sha256 sha;
    sha.Add(data.data(), data.size());
    return sha.Hex();
}

// Hashes the whole content, unlike FileCheck, in pieces of 64 KiB so that memory use does not grow
// with the file.
std::string FileSha256(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError(path, "cannot read");
    Sha256 sha;
    // The last read usually comes up short and fails, yet gcount still holds its bytes. For 100000
    // bytes the pieces are 65536 and 34464, then a count of 0 ends the loop.
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) sha.Add(buffer, static_cast<size_t>(in.gcount()));
    // Reaching the end sets only the eof and fail bits, so bad() singles out a real read error.
    if (in.bad()) throw ToolError(path, "cannot read");
    return sha.Hex();
}

// Builds a text of labelled lines and hashes it. A setting that affects the result has to appear
// here, or changing it would leave the old output accepted as finished.
std::string EntryHash(const BatchEntry& entry, const std::string& moduleHash) {
    std::string text = "raycurtain batch " + std::to_string(kSidecarVersion) + "\nmodule " + moduleHash + "\n";
    text += "a " + InputIdentity(entry.a) + "\nb " + InputIdentity(entry.b) + "\n";
    text += "output " + fs::absolute(entry.output).lexically_normal().string() + "\n";
    const TimingRequest& t = entry.timing;
    // The mode, like the easing below, enters as its number, so renumbering those enumerators
    // changes the hashes.
    text += "timing " + std::to_string(static_cast<int>(t.mode)) + " " + std::to_string(t.rate.num) + "/" +
            std::to_string(t.rate.den) + " " + std::to_string(t.frames) + " " + std::to_string(t.seconds.num) + "/" +
            std::to_string(t.seconds.den) + " " + std::to_string(t.aStart.frames) + "," +
            std::to_string(t.aStart.seconds.num) + "/" + std::to_string(t.aStart.seconds.den) + " " +
            std::to_string(t.bStart.frames) + "," + std::to_string(t.bStart.seconds.num) + "/" +
            std::to_string(t.bStart.seconds.den) + " audio " + (entry.noAudio ? "no" : "yes") + "\n";
    text += "easing " + std::to_string(static_cast<int>(entry.easing)) + "\n";
    const HostOptions& h = entry.host;
    // The separators keep neighbouring options apart; without them "ab" and "c" would read the
    // same as "a" and "bc".
    text += "host " + h.depth + "|" + h.quality + "|" + h.downsample + "|" + h.pixelAspect + "|" + h.extent + "\n";
    // A key at frame 12 with the values 0.5 and 1 is written as 12:0.5,1, after the index of its
    // parameter.
    for (const auto& [desc, track] : entry.tracks) {
        text += "param " + std::to_string(desc->index);
        for (const Keyframe& key : track.keys()) {
            text += " " + Exact(key.frame) + ":";
            for (const double v : key.value) text += Exact(v) + ",";
        }
        text += "\n";
    }
    return Sha256Hex(text);
}

}  // namespace raycurtain
