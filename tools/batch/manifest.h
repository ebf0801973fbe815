// The job list a pipeline writes: one transition per entry, as a JSON array
// of objects (or {"transitions": [...]}) or as CSV with a header row. This
// layer only reads the text into fields; entry.h checks what they mean.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace raycurtain {

struct ManifestEntry {
    std::string where;  // for messages: "jobs.csv line 5", "jobs.json entry 3"
    // Key and value text in the order given; empty CSV cells and JSON nulls
    // are left out. JSON numbers keep their shortest exact text, booleans
    // read "true"/"false", arrays of numbers "x,y,...", keyframe objects
    // {"frame": value} "value@frame;...".
    std::vector<std::pair<std::string, std::string>> fields;
};

enum class ManifestFormat { Json, Csv };

// By extension (.json, .csv), else by the first non-blank character.
ManifestFormat DetectManifestFormat(const std::string& path, std::string_view text);

// Parses the whole text; name is the file name used in messages. Throws
// ToolError("<name> line N", reason) for text that is not a manifest.
// Safe on any input (the fuzz target calls it with arbitrary bytes).
std::vector<ManifestEntry> ParseManifest(std::string_view text, ManifestFormat format, const std::string& name);

}  // namespace raycurtain
