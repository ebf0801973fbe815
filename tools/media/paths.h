// Small helpers on path text and file identity, shared by the outputs, the
// sources and the writers.
#pragma once

#include <cstddef>
#include <string>

namespace raycurtain {

// The longest file name (one path component) the file systems take.
inline constexpr size_t kFileNameMax = 255;

// The directory part of a path, "." when it has none ("a/b.png" gives "a",
// "/b.png" gives "/").
std::string ParentOf(const std::string& path);

// The last part of a path ("a/b.png" gives "b.png").
std::string NameOf(const std::string& path);

// dir + "/" + name, without doubling the root's slash.
std::string JoinPath(const std::string& dir, const std::string& name);

// Whether two paths name the same file (existing or not).
bool SamePath(const std::string& a, const std::string& b);

// Lower-case extension without the dot ("png"), empty when none.
std::string Extension(const std::string& path);

// The reason text of an errno value, as the tool prints it ("no space left
// on device").
std::string ErrnoText(int error);

}  // namespace raycurtain
