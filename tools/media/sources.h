// Where transition frames come from and where they go. Sources: a still
// image (repeated), an image sequence ("name_%04d.png") or a video (through
// ffmpeg). Sinks: a single image, an image sequence or a video. Both stream:
// a source holds at most its current frame, a sink none.
#pragma once

#include "media/atomic_output.h"
#include "media/image.h"

#include <memory>
#include <string>
#include <vector>

namespace raycurtain {

class FrameSource {
public:
    virtual ~FrameSource() = default;
    virtual int32_t width() const = 0;
    virtual int32_t height() const = 0;
    virtual int bits() const = 0;  // the depth the source maps to by itself
    // The next frame at the given depth; once the clip is over, its last frame
    // again (shorter clips hold their last frame).
    virtual std::shared_ptr<const Image> Next(int bits) = 0;
    // Whether this source is a single still image.
    virtual bool still() const { return false; }
};

// Chooses by the name: a "%d"/"%0Nd" pattern is a sequence, a video
// extension (.mp4 .mov .mkv .webm .avi .m4v) a video, anything else an
// image. Throws ToolError for anything that cannot be read.
std::unique_ptr<FrameSource> OpenSource(const std::string& path);
std::unique_ptr<FrameSource> StillSource(Image image);

class FrameSink {
public:
    virtual ~FrameSink() = default;  // without Finish(): removes what it wrote
    virtual void Write(const Image& image) = 0;
    virtual void Finish() = 0;
};

enum class SinkKind { Image, Sequence, Video };
SinkKind SinkKindFor(const std::string& path);
// Whether the output can carry alpha; throws ToolError for an unknown type.
bool SinkHoldsAlpha(const std::string& path);

// What a sink writes: image sinks take exactly one frame; sequences number
// frames from firstFrame and encode them on worker threads while the render
// goes on; videos run at fps. Every sink writes through a staged output
// (output.overwrite decides about existing files) and commits on Finish().
struct SinkOptions {
    int32_t width = 0;
    int32_t height = 0;
    int bits = 8;
    double fps = 24.0;
    int64_t firstFrame = 0;
    OutputOptions output;
};
std::unique_ptr<FrameSink> OpenSink(const std::string& path, const SinkOptions& options);
// The same, replacing whatever exists at path.
std::unique_ptr<FrameSink> OpenSink(const std::string& path, int32_t width, int32_t height, int bits,
                                    double fps, int64_t firstFrame = 0);

}  // namespace raycurtain
