// The overwrite policy: which existing files an output may replace.
#pragma once

#include "media/output_options.h"
#include "media/output_paths.h"

#include <functional>
#include <string>
#include <vector>

namespace raycurtain {

// Checks an output before anything is read or written: the name, its
// directory, the overwrite policy, and that no file the output would write
// or remove (a single file, or any frame of a sequence pattern, resolved
// through links and "."/"..") is one of the inputs (files or sequence
// patterns). Throws ToolError.
void CheckOutput(const std::string& output, const OutputOptions& options, const std::vector<std::string>& inputs);

// The files an output would write or remove that exist now (final paths).
std::vector<std::string> ExistingOutputFiles(const ResolvedOutput& r);

// Every existing file the output would replace must be a regular, writable
// file, and replacing it allowed. Throws ToolError naming the file as the
// user wrote it.
void CheckExisting(const std::string& output, const ResolvedOutput& r, Overwrite overwrite);

// In a sticky directory (/tmp, a shared folder) only a file's owner, the
// directory's or root may replace or remove it. Throws ToolError naming the
// first of `names` (files in dirFd) that another user's entry there would
// stop, before anything is renamed: a sequence is then left as it was
// rather than half replaced. `shown` gives a name as the user wrote it.
void CheckReplaceableAt(int dirFd, const std::vector<std::string>& names,
                        const std::function<std::string(const std::string&)>& shown);

}  // namespace raycurtain
