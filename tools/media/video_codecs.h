// What the tool writes into video files: one table of containers and one of
// codecs, and the choice of encoder, pixel format and arguments made from
// them before anything runs. The facts of a pixel format (chroma
// subsampling, bit depth, alpha) come from ffmpeg's own descriptors.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace raycurtain {

// A pixel format as ffmpeg describes it.
struct PixelFormatFacts {
    bool known = false;
    int chromaShiftX = 0, chromaShiftY = 0;  // log2 of the chroma subsampling
    int depth = 0;                           // bits of the first component
    bool alpha = false;
    bool rgb = false;
};
PixelFormatFacts DescribePixelFormat(std::string_view name);

// How segments of one output encoded apart become the output.
enum class SegmentJoin {
    Copy,            // every frame is coded alone (intra or lossless): stream copy equals one encode bit for bit
    CopyAtKeyFrame,  // each segment starts on a key frame with the same parameters: stream copy, within the codec's loss
    Encode,          // nothing exact is known: encode once from lossless segments
};

// A pixel format a codec is offered with, and the profile it takes there.
struct CodecFormat {
    std::string_view pixFmt;
    std::string_view profile;  // ffmpeg's -profile:v, empty = the encoder's choice
};

struct VideoCodec {
    std::string_view name;        // ffmpeg's encoder
    std::string_view what;        // for users
    std::string_view opaque8, opaque16;  // default formats without alpha, for 8- and 16-bit work
    std::string_view alpha8, alpha16;    // with alpha; empty: the codec holds none
    std::array<CodecFormat, 8> formats;  // offered; unused ones empty
    std::array<std::string_view, 4> containers;  // extensions it is written into
    // Arguments when the codec is the container's default: its quality and
    // speed as the tool chooses them.
    std::string_view crf;                          // empty: no constant-quality default
    std::array<std::string_view, 6> tuning;
    // Arguments it always takes in these containers (a tag players need).
    std::string_view mp4Tag;
    bool evenChroma = false;  // refuses odd sizes in subsampled formats
    SegmentJoin join = SegmentJoin::Encode;
    std::string_view joinWhy;  // for users: why the join is what it is
};

struct VideoContainer {
    std::string_view ext;
    std::string_view muxer;
    std::string_view codec;       // the default encoder
    std::string_view audioCodec;
};

std::span<const VideoCodec> VideoCodecs();
std::span<const VideoContainer> VideoContainersTable();
const VideoCodec* FindCodec(std::string_view name);
const VideoContainer* FindContainerFor(const std::string& path);  // by extension, or null

// What a video output is written with, chosen before the run starts.
struct EncodingChoice {
    const VideoContainer* container = nullptr;
    const VideoCodec* codec = nullptr;  // null: a codec the table does not know
    std::string codecName;
    std::string pixFmt;        // empty: ffmpeg's choice (unknown codecs only)
    PixelFormatFacts facts;    // of pixFmt
    bool holdsAlpha = false;   // the file keeps the frames' alpha
    bool defaultCodec = false; // the container's own codec: its tuning applies
    std::string profile;       // -profile:v, or empty
};

// Chooses codec and pixel format for path (its extension) from what the
// user gave (empty = defaults); bits is the working depth. Throws
// ToolError naming the option at fault: an unknown container, a codec not
// written into this container, a pixel format that does not exist or that
// the codec does not take.
EncodingChoice ChooseEncoding(const std::string& path, const std::string& codec, const std::string& pixFmt, int bits);

// The formats an encoder the table does not know takes, as ffmpeg lists them.
std::vector<std::string> EncoderFormats(const std::string& encoder);

// "libx264 (H.264): opaque yuv420p; offered ..." for each codec, for help.
std::string CodecTableText();

}  // namespace raycurtain
