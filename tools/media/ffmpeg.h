// Video through the ffmpeg and ffprobe programs over pipes. Frames travel as
// raw RGBA: "rgba" for 8-bit frames (or "argb", the working layout, to
// encoders that take it alike), "rgba64le" for 16-bit ones (0..65535 on the
// pipe, mapped to and from 0..32768 like 16-bit files).
#pragma once

#include "common/frame_rate.h"
#include "media/atomic_output.h"
#include "media/fit.h"
#include "media/image.h"

#include <standin/host.h>

#include <signal.h>
#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace raycurtain {

// The path of a program found on PATH, or empty.
std::string FindProgram(const std::string& name);
// Whether ffmpeg (and ffprobe) can be run.
bool HaveFfmpeg();

// Extensions read and written as video.
bool IsVideoExtension(const std::string& ext);

struct VideoInfo {
    // The picture as decoded: upright (a quarter turn its rotation metadata
    // asks for is applied by the decoder, so the sides are swapped here).
    int32_t width = 0;
    int32_t height = 0;
    int64_t sarNum = 1, sarDen = 1;  // the pixels' aspect (1:1 square)
    int rotation = 0;                // degrees the metadata turns the picture, 0/90/180/270
    int bits = 8;         // 16 when the stream carries more than 8 bits per channel
    FrameRate rate;       // the stream's frame rate, exactly as the container gives it
    int64_t frames = 0;   // frames present in the file (its packets, counted)
    int64_t listed = -1;  // frames the header lists, -1 when it lists none
    bool constantRate = false;  // every frame on the rate's grid (its real and average rates agree)
    bool hasAudio = false;
};
// Throws ToolError(path, ...) when ffprobe is missing or finds no video.
VideoInfo ProbeVideo(const std::string& path);

// A child process with one end of a pipe connected to its stdin or stdout;
// its stderr goes to an unnamed temporary file (nothing to leak, even when
// the tool is killed) so a failure can quote it.
class ChildProcess {
public:
    enum class Pipe { ToChild, FromChild };
    ChildProcess(const std::vector<std::string>& argv, Pipe pipe);  // throws ToolError
    ~ChildProcess();  // kills and reaps the child if still running
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    int fd() const { return fd_; }
    pid_t pid() const { return pid_; }
    void ClosePipe();
    void Kill(int signal = SIGTERM);
    int Wait();  // exit status (128 + signal when killed)
    std::string StderrTail() const;  // the last line the child wrote to stderr
    std::string StderrText() const;  // the end of what it wrote (at most 64 KiB)

private:
    pid_t pid_ = -1;
    int fd_ = -1;
    int stderrFd_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// Runs argv and returns what it printed on stdout; status is its exit
// status, errors the last line of its stderr. Throws as ChildProcess does.
std::string RunCapture(const std::vector<std::string>& argv, int& status, std::string& errors);

// Decodes a video into frames of the given depth, one at a time, at the
// stream's own constant rate (frame k is the picture at k / rate seconds).
// Errors the decoder reports on the way are warnings naming the file, as
// ffmpeg gives them; threads > 0 sets the decoder's threads (else a few).
// With a fit, every frame is scaled and laid into the fit's frame by
// ffmpeg's scaler in the working depth (RGBA), and info() gives that size.
class VideoReader {
public:
    VideoReader(const std::string& path, int bits, unsigned threads = 0);
    // first > 0: the first frame read is the clip's frame first (found by
    // time: for clips of constant rate).
    VideoReader(const std::string& path, const VideoInfo& probed, int bits, unsigned threads = 0,
                const FitGeometry* fit = nullptr, int64_t first = 0);
    ~VideoReader();
    const VideoInfo& info() const { return info_; }
    // Fills image with the next frame; false at the end of the stream.
    bool Next(Image& image);

private:
    std::string path_;
    VideoInfo info_;
    int bits_;
    std::unique_ptr<ChildProcess> child_;
    std::vector<uint8_t> buffer_;
    std::unique_ptr<standin::ThreadPool> conversion_;  // 16 bits only
    bool ended_ = false;
    int64_t frames_ = 0;
};

// The ffmpeg arguments that read the mix's sources as inputs firstInput...
// (added to inputs) and map its sound, encoded with codec, as the output's
// second stream (added to outputs, which map video stream 0 first).
struct AudioMix;
void AddAudioArgs(const AudioMix& mix, const std::string& codec, int firstInput, std::vector<std::string>& inputs,
                  std::vector<std::string>& outputs);

// One clip's audio in the output: its stream from start (seconds into the
// clip) for duration seconds, placed at offset seconds into the output.
struct AudioPart {
    std::string path;
    double start = 0.0, duration = 0.0, offset = 0.0;
};
// The output's audio: no parts, one (padded with silence to the whole
// length), or two crossfaded over their overlap (ffmpeg's acrossfade).
struct AudioMix {
    std::vector<AudioPart> parts;
    double crossfade = 0.0;  // seconds; two parts overlap by this much
    double total = 0.0;      // seconds of output
};

// How the video is encoded; empty fields take the container's defaults
// (see VideoWriter). extraArgs go to ffmpeg as they are, each one argument,
// after the defaults and before the output name, so they can override them.
struct VideoEncoding {
    std::string codec, crf, bitrate, pixFmt;
    std::vector<std::string> extraArgs;
    unsigned threads = 0;  // > 0: ffmpeg's -threads for the encoder
    AudioMix audio;
};

// The encoder formats ffmpeg makes the same pictures of from "argb" input
// (the working frame's own bytes) as from "rgba": 8-bit frames for them go
// to the encoder without a conversion of ours. Decoding keeps "rgba": ffmpeg's
// fast yuv420p path rounds differently for "argb".
const std::vector<std::string>& ArgbEncodeFormats();

// Encodes frames into a video file chosen by extension, with the codec and
// pixel format ChooseEncoding (video_codecs.h) picks from its tables:
//   .mp4  H.264 (yuv420p, no alpha: frames must be opaque; odd sizes 4:4:4)
//   .mov  ProRes 4444 with alpha
//   .mkv  FFV1, lossless, with alpha
//   .webm VP9 with alpha
// ffmpeg writes into a staged output's private directory (a file made there
// first, which it truncates but cannot be led to replace or to follow a
// link); Finish() checks ffmpeg's status and log, counts the frames of the
// finished file with ffprobe, syncs it and renames it into place.
// Every container is written as a seekable file, not through a pipe: MP4 and
// MOV write their index at the end (and faststart rewrites the file), and
// Matroska/WebM seek back to fill in the duration and the cues.
class VideoWriter {
public:
    VideoWriter(const std::string& path, int32_t width, int32_t height, int bits, FrameRate rate,
                const VideoEncoding& encoding = {}, const OutputOptions& output = {Overwrite::Always});
    ~VideoWriter();  // without Finish(): stops ffmpeg and removes the partial file
    // Whether the file keeps alpha with this encoding (its codec and pixel
    // format); throws ToolError as ChooseEncoding does.
    static bool HoldsAlpha(const std::string& path, const VideoEncoding& encoding = {}, int bits = 8);
    // The picture size in the file (an even size when a 4:2:0 format pads).
    int32_t writtenWidth() const;
    int32_t writtenHeight() const;
    void Write(const Image& image);
    void Finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace raycurtain
