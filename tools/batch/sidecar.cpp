#include "batch/sidecar.h"

#include "common/error.h"
#include "media/atomic_output.h"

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
constexpr int kSidecarVersion = 1;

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
            std::snprintf(byte, sizeof byte, "%02x", digest[i]);
            text += byte;
        }
        return text;
    }

private:
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx_;
};

std::string Exact(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", v);
    return text;
}

// A file's identity as make sees it: size and modification time. Sequence
// inputs list every file of their folder that can belong to the pattern.
std::string InputIdentity(const std::string& path) {
    if (path.empty()) return "none";
    std::string text = fs::absolute(path).lexically_normal().string();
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
    for (fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > head.size() + pattern.suffix.size() && name.rfind(head, 0) == 0 &&
            name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) == 0) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) text += stamp((dir.empty() ? fs::path(".") : dir) / name);
    return text;
}

}  // namespace

std::string SidecarPath(const std::string& output) { return output + ".raycurtain.json"; }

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
    Json list = Json::array();
    for (const std::string& file : files) {
        std::error_code ec;
        const uint64_t bytes = fs::file_size(file, ec);
        if (ec) throw ToolError(file, "the finished output is gone: " + ErrnoText(ec.value()));
        list.push_back({{"name", fs::path(file).filename().string()}, {"bytes", bytes}});
    }
    j["files"] = std::move(list);
    const std::string path = SidecarPath(output);
    AtomicFile file(path);
    {
        std::ofstream out(file.tempPath(), std::ios::binary | std::ios::trunc);
        out << j.dump(1) << '\n';
        out.close();
        if (!out) throw ToolError(path, "cannot write the record of the finished output");
    }
    file.Commit();
}

std::optional<Sidecar> ReadFinished(const std::string& output, const std::string& hash, int64_t first, int64_t last) {
    const std::string path = SidecarPath(output);
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream text;
    text << in.rdbuf();
    try {
        const Json j = Json::parse(text.str());
        if (j.at("version").get<int>() != kSidecarVersion || j.at("entry").get<std::string>() != hash ||
            j.at("first").get<int64_t>() != first || j.at("last").get<int64_t>() != last) {
            return std::nullopt;
        }
        Sidecar sidecar;
        sidecar.entryHash = hash;
        sidecar.first = first;
        sidecar.last = last;
        sidecar.width = j.at("width").get<int32_t>();
        sidecar.height = j.at("height").get<int32_t>();
        sidecar.bits = j.at("bits").get<int>();
        const fs::path dir = fs::path(path).parent_path();
        for (const Json& f : j.at("files")) {
            const std::string name = f.at("name").get<std::string>();
            const uint64_t bytes = f.at("bytes").get<uint64_t>();
            std::error_code ec;
            if (name.empty() || name.find('/') != std::string::npos || fs::file_size(dir / name, ec) != bytes || ec) {
                return std::nullopt;
            }
            sidecar.files.emplace_back(name, bytes);
        }
        if (sidecar.files.empty()) return std::nullopt;
        return sidecar;
    } catch (const Json::exception&) {
        return std::nullopt;  // not ours or damaged: redo the output
    }
}

std::string Sha256Hex(std::string_view data) {
    Sha256 sha;
    sha.Add(data.data(), data.size());
    return sha.Hex();
}

std::string FileSha256(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ToolError(path, "cannot read");
    Sha256 sha;
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) sha.Add(buffer, static_cast<size_t>(in.gcount()));
    if (in.bad()) throw ToolError(path, "cannot read");
    return sha.Hex();
}

std::string EntryHash(const BatchEntry& entry, const std::string& moduleHash) {
    std::string text = "raycurtain batch " + std::to_string(kSidecarVersion) + "\nmodule " + moduleHash + "\n";
    text += "a " + InputIdentity(entry.a) + "\nb " + InputIdentity(entry.b) + "\n";
    text += "output " + fs::absolute(entry.output).lexically_normal().string() + "\n";
    const TimingRequest& t = entry.timing;
    text += "timing " + std::to_string(static_cast<int>(t.mode)) + " " + std::to_string(t.rate.num) + "/" +
            std::to_string(t.rate.den) + " " + std::to_string(t.frames) + " " + std::to_string(t.seconds.num) + "/" +
            std::to_string(t.seconds.den) + " " + std::to_string(t.aStart.frames) + "," +
            std::to_string(t.aStart.seconds.num) + "/" + std::to_string(t.aStart.seconds.den) + " " +
            std::to_string(t.bStart.frames) + "," + std::to_string(t.bStart.seconds.num) + "/" +
            std::to_string(t.bStart.seconds.den) + " audio " + (entry.noAudio ? "no" : "yes") + "\n";
    text += "easing " + std::to_string(static_cast<int>(entry.easing)) + "\n";
    const HostOptions& h = entry.host;
    text += "host " + h.depth + "|" + h.quality + "|" + h.downsample + "|" + h.pixelAspect + "|" + h.extent + "\n";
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
