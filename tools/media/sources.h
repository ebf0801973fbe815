// Where transition frames come from and where they go. Sources: a still
// image (repeated), an image sequence ("name_%04d.png") or a video (through
// ffmpeg). Sinks: a single image, an image sequence or a video. Both stream:
// a source holds at most its current frame, a sink none.
#pragma once

#include "common/frame_rate.h"
#include "media/atomic_output.h"
#include "media/ffmpeg.h"
#include "media/fit.h"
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
    // Frame index of the source at the given depth. Indices never go back
    // (a video is decoded forward); past the last frame the last one again,
    // with one warning naming the file.
    virtual std::shared_ptr<const Image> At(int64_t index, int bits) = 0;
    // Starts decoding at the given depth now, so that the first frame is on
    // its way before At asks for it (a video's decoder takes a while to
    // start). first is the first index At will ask for: a clip of constant
    // rate starts decoding there instead of decoding its way to it (a
    // segment of a split render). Optional; At starts it otherwise.
    virtual void Start(int /*bits*/, int64_t /*first*/ = 0) {}
    // No frame past the last one asked for is wanted: a video's decoder is
    // ended now instead of when the source goes. Asking for a later frame
    // afterwards is an error.
    virtual void Stop() {}
    // The source's own rate; none for stills and sequences, which run at the
    // output's rate.
    virtual FrameRate rate() const { return {}; }
    // Frames in the source; -1 for a still image, which has no end.
    virtual int64_t frameCount() const { return -1; }
    virtual bool hasAudio() const { return false; }
    // 16 (half) or 32 when the frames come from float files, else 0.
    virtual int floatBits() const { return 0; }
    virtual const std::string& path() const = 0;
    bool still() const { return frameCount() < 0; }
    // Its picture as shown: the width scaled by a clip's pixel aspect.
    virtual int32_t displayWidth() const { return width(); }
    // From now on every frame is scaled and laid into the geometry's frame
    // (width() and height() become its size). Before the first frame only.
    virtual void Fit(const FitGeometry& fit) = 0;
    // The geometry for a frame of width x height in this mode (as PlanFit).
    virtual FitGeometry PlanFitTo(int32_t width, int32_t height, FitMode mode, const std::string& which) const {
        return PlanFit(this->width(), this->height(), 1, 1, width, height, mode, which);
    }
};

struct SourceOptions {
    int64_t startNumber = -1;  // a sequence's first frame number; -1 = the lowest present
    unsigned threads = 0;      // > 0: the video decoder's threads
};

// Chooses by the name: a "%d"/"%0Nd" pattern is a sequence, a video
// extension (.mp4 .mov .mkv .webm .avi .m4v) a video, "-" an image read from
// standard input, anything else an image. Throws ToolError for anything that
// cannot be read.
std::unique_ptr<FrameSource> OpenSource(const std::string& path, const SourceOptions& options = {});
// A and B (b may be empty: no B), probed at the same time when both are
// videos. A failure of A is reported before one of B.
// The output's size and how the clips are brought to it: --size (0 = A's
// picture as shown) and --fit. The default, None with no size, refuses
// sources of different sizes.
struct FitRequest {
    FitMode mode = FitMode::None;
    int32_t width = 0, height = 0;
};
struct SourcePair {
    std::unique_ptr<FrameSource> a, b;
    std::vector<std::string> fitted;  // what was done to fit each, for the summary
};
SourcePair OpenSources(const std::string& a, const SourceOptions& aOptions, const std::string& b,
                       const SourceOptions& bOptions, const FitRequest& fit = {});
std::unique_ptr<FrameSource> StillSource(Image image, std::string name = "image");

class FrameSink {
public:
    virtual ~FrameSink() = default;  // without Finish(): removes what it wrote
    virtual void Write(const Image& image) = 0;
    virtual void Finish() = 0;
    // The picture size in the file when it differs from the frames' (a
    // 4:2:0 video pads odd sizes), else 0.
    virtual int32_t writtenWidth() const { return 0; }
    virtual int32_t writtenHeight() const { return 0; }
};

enum class SinkKind { Image, Sequence, Video };
SinkKind SinkKindFor(const std::string& path);
// Whether the output can carry alpha (a video's with this encoding); throws
// ToolError for an unknown type and for an encoding the output cannot take.
bool SinkHoldsAlpha(const std::string& path, const VideoEncoding& encoding = {});

// What a sink writes: image sinks take exactly one frame; sequences number
// frames from firstFrame and encode them on worker threads while the render
// goes on; videos run at rate, encoded as video says. Every sink writes
// through a staged output (output.overwrite decides about existing files)
// and commits on Finish().
struct SinkOptions {
    int32_t width = 0;
    int32_t height = 0;
    int bits = 8;
    FrameRate rate{24, 1};
    int64_t firstFrame = 0;
    OutputOptions output;  // EXR float type, PNG compression, overwrite policy
    VideoEncoding video;   // codec, quality, audio
};
std::unique_ptr<FrameSink> OpenSink(const std::string& path, const SinkOptions& options);
// Bytes a pixel of the frame size the sink for path holds at once besides
// the frame it is handed (its copies of frames waiting or being encoded and
// their encode buffers), for a memory limit to count.
uint64_t SinkBytesPerPixel(const std::string& path, int bits, unsigned threads);
// The same, replacing whatever exists at path.
std::unique_ptr<FrameSink> OpenSink(const std::string& path, int32_t width, int32_t height, int bits,
                                    FrameRate rate, int64_t firstFrame = 0);

}  // namespace raycurtain
