// Joining videos end to end without re-encoding the pictures: the parts must
// carry the same stream (codec, size, pixel format, rate), as the segments
// of one split render do. Sound, when the output has any, is rendered once
// over the whole and muxed in at the join.
#pragma once

#include "media/ffmpeg.h"
#include "media/video_codecs.h"

#include <cstdint>
#include <string>
#include <vector>

namespace raycurtain {

// How the segments of a split output are written and joined.
struct SegmentPlan {
    std::string extension;  // of the segment files, with the dot
    bool finalCodec = false;  // segments are encoded as the output is (else lossless FFV1)
    bool streamCopy = false;  // the join copies the segments' pictures (else it encodes once from them)
    bool exact = false;       // the result equals one unsplit encode bit for bit
    std::string why;          // for users: why the join is what it is
};
// The plan for output (its type and default codec). exactJoin asks for the
// result of one encode even where a faster join would be within the codec's
// loss only: lossless segments, encoded once at the join.
SegmentPlan PlanSegments(const std::string& output, bool exactJoin);

// Writes parts, in order, into path through ffmpeg's concat demuxer with
// stream copy of the pictures, and audio (may have no parts) rendered from
// its sources and encoded with the container's audio codec; the result is
// written atomically, once it holds exactly expectedFrames frames. Throws
// ToolError.
void ConcatVideos(const std::vector<std::string>& parts, const std::string& path, int64_t expectedFrames,
                  const AudioMix& audio = {});

}  // namespace raycurtain
