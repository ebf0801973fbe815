// Joining videos end to end without re-encoding: the parts must carry the
// same stream (codec, size, pixel format, rate), as the segments of one
// split render do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace raycurtain {

// Writes parts, in order, into path through ffmpeg's concat demuxer with
// stream copy; the result is written atomically, once it holds exactly
// expectedFrames frames. Throws ToolError.
void ConcatVideos(const std::vector<std::string>& parts, const std::string& path, int64_t expectedFrames);

}  // namespace raycurtain
