// Fuzzes the batch manifest reader on arbitrary text, as JSON and as CSV
// (the first byte picks which). A manifest comes from a pipeline's own
// scripts, so any text must end in entries or in the tool's one-line error
// naming the manifest and where in it; anything else (another exception, a
// crash, a sanitizer report, a hang) is a find.
#include "batch/manifest.h"
#include "common/error.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

using namespace raycurtain;

void Check(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "fuzz_manifest: invariant violated: %s\n", what);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const ManifestFormat format = (data[0] & 1) != 0 ? ManifestFormat::Csv : ManifestFormat::Json;
    const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string name = format == ManifestFormat::Csv ? "jobs.csv" : "jobs.json";
    try {
        for (const ManifestEntry& entry : ParseManifest(text, format, name)) {
            Check(entry.where.rfind(name, 0) == 0, "an entry says where in the manifest it is");
            // Keys are checked against the options later (an empty one is
            // an unknown option there), so any key may come back here.
            for (const auto& field : entry.fields) {
                Check(field.second.size() <= text.size() * 4 + 64, "a value is not larger than the text it came from");
            }
        }
    } catch (const ToolError& e) {
        Check(e.thing().rfind(name, 0) == 0, "a refusal names the manifest");
        Check(!e.reason().empty() && e.reason().find('\n') == std::string::npos, "a refusal is one line");
    }
    return 0;
}
