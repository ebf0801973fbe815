// libobs driven headless for the tests and the benchmark: one OBS per
// process (libobs is process-wide), started on the X display in $DISPLAY
// with Mesa's OpenGL, Debian's image-source plug-in, OBS's own transitions
// and ours, every output frame read back as BGRA.
#pragma once

#include "picture.h"

#include <obs.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace obstest {

struct Frame {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> bgra;  // packed rows
    uint64_t timestamp = 0;
    uint64_t number = 0;  // frames seen before this one
};

// The sound the audio callback saw on mix 0: the left channel's samples.
struct Sound {
    std::vector<float> left;
};

class Obs {
public:
    // Starts libobs at width x height, fps frames a second; throws
    // std::runtime_error naming what failed.
    // `plugin` empty: the plug-in of this build with its data; "none": no
    // plug-in of ours (the caller opens one).
    // `format` other than BGRA (an HDR canvas's P010): frames are counted,
    // their pixels not kept.
    Obs(uint32_t width, uint32_t height, uint32_t fps = 30, const std::string& plugin = {},
        const std::string& pluginData = {}, video_format format = VIDEO_FORMAT_BGRA,
        video_colorspace colorspace = VIDEO_CS_SRGB);
    ~Obs();
    Obs(const Obs&) = delete;
    Obs& operator=(const Obs&) = delete;

    // Sources and transitions; the caller releases them (obs_source_release).
    obs_source_t* ImageSource(const std::string& name, const std::string& file);
    obs_source_t* Transition(const char* id, const std::string& name, obs_data_t* settings = nullptr);

    // The frame after `frames` more frames have been made.
    Frame WaitFrames(uint64_t frames);
    // Every frame from now until `count` have been collected.
    std::vector<Frame> Collect(uint64_t count);
    uint64_t framesSeen();

    // OBS's log lines since the start, as formatted.
    static std::vector<std::string> LogLines();

    // Sound on mix 0 from now for this many samples.
    Sound CollectSound(size_t samples);

private:
    static void OnVideo(void* param, video_data* frame);
    static void OnAudio(void* param, size_t mix, audio_data* data);

    uint32_t width_, height_;
    bool keepPixels_;
    std::mutex mutex_;
    std::condition_variable changed_;
    Frame last_;
    uint64_t seen_ = 0;
    bool collecting_ = false;
    std::vector<Frame> collected_;
    size_t collectCount_ = 0;
    bool collectingSound_ = false;
    Sound sound_;
    size_t soundWanted_ = 0;
};

// Frames our transition has made itself (its zt_frame_times procedure).
long long FramesMade(obs_source_t* transition);

// Runs a program (argv[0] a path) without a shell; its exit code, -1 when
// it did not exit.
int RunProgram(const std::vector<std::string>& args);

// The frame as straight RGBA bytes.
Picture ToPicture(const Frame& frame);

}  // namespace obstest
