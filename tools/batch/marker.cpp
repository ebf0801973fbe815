/*
 * Writes, compares and removes small JSON files named after a submission id. The submitter leaves
 * one in each output folder and then the full record beside the manifest; a later process rebuilds
 * the same paths from its own view and reads them back. The comparison collects problems as text,
 * and stops early only when the record beside the manifest cannot be read. Entries are matched by
 * their place in the manifest, and a view's entries and hashes must run in parallel.
 */
#include "batch/marker.h"

#include "batch/small_file.h"
#include "batch/worker.h"
#include "common/error.h"
#include "media/atomic_output.h"

#include <unistd.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <set>

namespace fs = std::filesystem;

namespace raycurtain {

namespace {

using Json = nlohmann::json;

constexpr size_t kMaxIdLength = 64;
constexpr uint64_t kMaxMarkerBytes = uint64_t{64} << 20;

// For /show/jobs.csv and id 42 this is /show/.jobs.csv.raycurtain-submission-42.json. The
// manifest's name is part of it, so two manifests in one folder do not share a record.
std::string ManifestMarker(const std::string& jobs, const std::string& id) {
    const fs::path path(jobs);
    return (path.parent_path() / ("." + path.filename().string() + ".raycurtain-submission-" + id + ".json")).string();
}

std::string FolderMarker(const std::string& folder, const std::string& id) {
    return (fs::path(folder) / (".raycurtain-submission-" + id)).string();
}

// Paths are made absolute and normal first, so "out/a.mov" and "./out/b.mov" give one folder and
// one marker.
std::set<std::string> OutputFolders(const SubmissionView& view) {
    std::set<std::string> folders;
    for (const BatchEntry& entry : *view.entries) {
        const fs::path dir = fs::absolute(entry.output).lexically_normal().parent_path();
        folders.insert(dir.string());
    }
    return folders;
}


}  // namespace

// The id becomes part of file names, so a '/' or '.' in it must not get through. Writing and
// comparing both call this before they build a path.
void CheckSubmissionId(const std::string& id) {
    const bool ok = !id.empty() && id.size() <= kMaxIdLength &&
                    id.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_-") ==
                        std::string::npos;
    if (!ok) throw UsageError("submission", "'" + id + "' is not an id (letters, digits, '-' and '_', at most 64)");
}

void WriteSubmissionMarkers(const SubmissionView& view, const std::string& id) {
    CheckSubmissionId(id);
    const Worker me = ThisWorker();
    Json entries = Json::object();
    for (size_t i = 0; i < view.entries->size(); ++i) {
        // JSON object keys are text, so position 3 is stored as "3"; the comparison builds its
        // keys the same way.
        entries[std::to_string((*view.entries)[i].position)] = (*view.hashes)[i];
    }
    const std::set<std::string> folders = OutputFolders(view);
    const Json marker = {{"submission", id},      {"manifest", view.manifestHash}, {"module", view.moduleHash},
                         {"entries", entries},    {"folders", folders},           {"node", me.node},
                         {"time", NowSeconds()}};
    const std::string manifest = fs::absolute(view.jobs).lexically_normal().string();
    for (const std::string& folder : folders) {
        WriteSmallFile(FolderMarker(folder, id), Json{{"submission", id}, {"manifest", manifest}}.dump() + "\n",
                       "the submission's marker");
    }
    // Written last: if a folder's marker throws, no record appears beside the manifest.
    WriteSmallFile(ManifestMarker(view.jobs, id), marker.dump(1) + "\n", "the submission's marker");
}

std::vector<std::string> CompareWithSubmission(const SubmissionView& view, const std::string& id) {
    CheckSubmissionId(id);
    const std::string path = ManifestMarker(view.jobs, id);
    Json marker;
    try {
        marker = Json::parse(ReadSmallFile(path, kMaxMarkerBytes, "a submission marker"));
    } catch (const ToolError& e) {
        return {path + ": no marker of submission " + id + " beside the manifest (" + e.reason() +
                "): this node does not see the submitter's manifest folder"};
    } catch (const Json::exception&) {
        return {path + ": the submission's marker is damaged"};
    }
    std::vector<std::string> problems;
    try {
        if (marker.at("manifest").get<std::string>() != view.manifestHash) {
            problems.push_back(view.jobs + ": not the manifest submitted as " + id +
                               " (another copy, or changed since the submission)");
        }
        if (marker.at("module").get<std::string>() != view.moduleHash) {
            problems.push_back("module: not the effect module the submission was checked with");
        }
        const Json& recorded = marker.at("entries");
        // Collects the positions valid here, so the loop below can find those that were valid only
        // at submit.
        std::set<std::string> seen;
        for (size_t i = 0; i < view.entries->size(); ++i) {
            const BatchEntry& entry = (*view.entries)[i];
            const std::string key = std::to_string(entry.position);
            seen.insert(key);
            const auto it = recorded.find(key);
            if (it == recorded.end()) continue;  // invalid at submit: reported as such
            if (it->get<std::string>() != (*view.hashes)[i]) {
                problems.push_back(entry.where + ": its inputs are not the files the submitter saw (size or time "
                                                 "of a or b differ)");
            }
        }
        for (const auto& [key, value] : recorded.items()) {
            if (seen.count(key) == 0) problems.push_back("entry " + key + ": valid at submit, not here");
        }
        for (const std::string& folder : OutputFolders(view)) {
            const std::string mark = FolderMarker(folder, id);
            try {
                const Json j = Json::parse(ReadSmallFile(mark, kMaxMarkerBytes, "a submission marker"));
                // Only a marker with the right id moves on to the next folder. A missing,
                // unreadable or damaged one, or one with another id, falls through to the same
                // problem line.
                if (j.at("submission").get<std::string>() == id) continue;
            } catch (const std::exception&) {
            }
            problems.push_back(folder + ": no marker of submission " + id +
                               ": not the output folder the submitter saw (is it on shared storage?)");
        }
    } catch (const Json::exception&) {
        // Problems found before the damaged field are kept, and this line is added to them.
        problems.push_back(path + ": the submission's marker is damaged");
    }
    return problems;
}

// Results of unlink are ignored, so a marker that is already gone does not matter. Folders come
// from the view, so it must hold the submitter's entries for every folder marker to be found.
void RemoveSubmissionMarkers(const SubmissionView& view, const std::string& id) {
    for (const std::string& folder : OutputFolders(view)) unlink(FolderMarker(folder, id).c_str());
    unlink(ManifestMarker(view.jobs, id).c_str());
}

}  // namespace raycurtain
