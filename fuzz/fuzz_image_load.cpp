// Fuzzes the command-line tool's image reader on arbitrary bytes. The first
// byte picks the file name's extension among every one the tool reads (and
// one it does not); the rest is the file. Probing and reading must give a
// well-formed working frame or a ToolError; a file whose pixels would not fit
// the tool's memory limit is refused before anything is allocated for them.
// .ci/fuzz.sh runs it with libFuzzer's malloc limit at the tool's limit, so
// a library allocating past it from a header field is a find.
#include "common/error.h"
#include "media/image_formats.h"
#include "media/image_io.h"
#include "common/memory_limit.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

[[noreturn]] void Violated(const char* what) {
    std::fprintf(stderr, "fuzz_image_load: invariant violated: %s\n", what);
    std::abort();
}

void Check(bool ok, const char* what) {
    if (!ok) Violated(what);
}

// Every extension the tool reads, and one it refuses.
std::vector<std::string> Extensions() {
    std::vector<std::string> all;
    for (const raycurtain::ImageFormat& format : raycurtain::InputFormats()) {
        for (std::string_view ext : format.extensions) {
            if (!ext.empty()) all.push_back("." + std::string(ext));
        }
    }
    all.push_back(".dpx");
    return all;
}

// The limit .ci/fuzz.sh gives libFuzzer's malloc limit: a frame the tool
// accepts fits, a header claiming more must be refused by the tool's check
// rather than reach the libraries.
constexpr uint64_t kLimitMiB = 64;

// One scratch file per extension for the whole run.
const std::string& ScratchFile(size_t which) {
    static const std::vector<std::string> extensions = Extensions();
    static std::vector<std::string> paths(extensions.size());
    std::string& path = paths[which % paths.size()];
    if (path.empty()) {
        const std::string& ext = extensions[which % extensions.size()];
        const char* dir = std::getenv("TMPDIR");
        std::string pattern = std::string(dir && *dir ? dir : "/tmp") + "/fuzz_image_load_XXXXXX" + ext;
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        const int fd = ::mkstemps(name.data(), static_cast<int>(ext.size()));
        if (fd < 0) {
            std::perror("fuzz_image_load: mkstemps");
            std::abort();
        }
        ::close(fd);
        path = name.data();
        std::atexit([] {
            for (const std::string& p : paths)
                if (!p.empty()) ::unlink(p.c_str());
        });
    }
    return path;
}

void CheckImage(const raycurtain::Image& image) {
    Check(image.width > 0 && image.height > 0, "a frame read has pixels");
    const uint64_t pixels = static_cast<uint64_t>(image.width) * static_cast<uint64_t>(image.height);
    Check(pixels * raycurtain::kWorkingBytesPerPixel <= (kLimitMiB << 20), "a frame read fits the memory limit");
    Check(image.bits == 8 || image.bits == 16, "a frame read is 8 or 16 bits");
    if (image.bits == 16) {
        Check(image.p16.size() == image.PixelCount() && image.p8.empty(), "16-bit pixels fill the frame");
        for (const Pixel16& p : image.p16)
            Check(p.alpha <= 32768 && p.red <= 32768 && p.green <= 32768 && p.blue <= 32768,
                  "16-bit channels stay within 0..32768");
    } else {
        Check(image.p8.size() == image.PixelCount() && image.p16.empty(), "8-bit pixels fill the frame");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    raycurtain::SetMemoryLimitMiB(kLimitMiB);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const size_t which = data[0];
    const std::string& path = ScratchFile(which);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr || (size > 1 && std::fwrite(data + 1, 1, size - 1, f) != size - 1)) {
        std::perror("fuzz_image_load: write");
        std::abort();
    }
    std::fclose(f);

    try {
        const raycurtain::ImageInfo info = raycurtain::ProbeImage(path);
        Check(info.bits == 8 || info.bits == 16, "a probe gives 8 or 16 bits");
    } catch (const raycurtain::ToolError&) {
    }
    try {
        const raycurtain::Image image = raycurtain::ReadImage(path);
        CheckImage(image);
    } catch (const raycurtain::ToolError& error) {
        Check(!error.reason().empty(), "a refusal names its reason");
    }
    return 0;
}
