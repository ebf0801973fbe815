/*
 * Runs libobs inside the test process and hands its output to the waiting test. OBS calls OnVideo
 * and OnAudio, which store what they get under mutex_ and signal changed_; WaitFrames, Collect and
 * CollectSound sleep on that signal until enough has arrived or the time is up. The constructor's
 * order matters: platform and display, startup, video and audio, modules, and the callbacks last.
 * The destructor removes the callbacks before anything else. Log lines go to a store shared by the
 * whole process, with a mutex of its own.
 */
#include "obs_harness.h"

#include <X11/Xlib.h>
#include <obs-nix-platform.h>
#include <sys/wait.h>
#include <unistd.h>
#include <util/platform.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace obstest {
namespace {

constexpr const char* kSystemPlugins = "/usr/lib/x86_64-linux-gnu/obs-plugins";
constexpr const char* kSystemData = "/usr/share/obs/obs-plugins";
// The error texts below speak of a minute, so they have to change along with this; Collect waits
// twice as long.
constexpr auto kWait = std::chrono::seconds(60);

void LoadModule(const std::string& binary, const std::string& data) {
    obs_module_t* module = nullptr;
    const int code = obs_open_module(&module, binary.c_str(), data.c_str());
    if (code != MODULE_SUCCESS) {
        throw std::runtime_error("cannot open OBS module " + binary + " (code " + std::to_string(code) + ")");
    }
    if (!obs_init_module(module)) throw std::runtime_error("OBS module " + binary + " failed to initialise");
}

// A source of constant sound ("level" on every channel): sound without a
// media file, pushed in real time like a capture device.
struct Tone {
    // Set by the create callback and not owned: the source owns the tone, so holding a reference
    // here would keep both alive.
    obs_source_t* source = nullptr;
    std::atomic<float> level{0.0f};
    std::atomic<bool> stop{false};
    std::thread thread;
};

// Sends 480 samples at 48000 a second, which is one chunk every 10 ms. Each wake-up time is
// computed from the one before and not from the current time, so delays do not add up.
void ToneLoop(Tone* tone) {
    constexpr uint32_t kRate = 48000, kChunk = 480;
    std::vector<float> samples(kChunk);
    uint64_t next = os_gettime_ns();
    while (!tone->stop) {
        std::fill(samples.begin(), samples.end(), tone->level.load());
        obs_source_audio audio{};
        audio.data[0] = reinterpret_cast<const uint8_t*>(samples.data());
        audio.data[1] = reinterpret_cast<const uint8_t*>(samples.data());
        audio.frames = kChunk;
        audio.speakers = SPEAKERS_STEREO;
        audio.format = AUDIO_FORMAT_FLOAT_PLANAR;
        audio.samples_per_sec = kRate;
        audio.timestamp = next;
        obs_source_output_audio(tone->source, &audio);
        // The ull suffix matters: 1000000000 * 480 does not fit in 32 bits. The division is exact,
        // 10000000 ns.
        next += 1000000000ull * kChunk / kRate;
        os_sleepto_ns(next);
    }
}

void RegisterTone() {
    obs_source_info info{};
    info.id = "zt_test_tone";
    info.type = OBS_SOURCE_TYPE_INPUT;
    info.output_flags = OBS_SOURCE_AUDIO;
    info.get_name = [](void*) { return "Test tone"; };
    info.create = [](obs_data_t* settings, obs_source_t* source) -> void* {
        auto* tone = new Tone;
        tone->source = source;
        tone->level = static_cast<float>(obs_data_get_double(settings, "level"));
        // Started last, because the loop reads source and level straight away.
        tone->thread = std::thread(ToneLoop, tone);
        return tone;
    };
    info.destroy = [](void* data) {
        auto* tone = static_cast<Tone*>(data);
        // The flag must be set before the join, or the loop would not end, and the tone may be
        // deleted only after the join, because the thread still uses it. The wait is about one
        // chunk at most.
        tone->stop = true;
        tone->thread.join();
        delete tone;
    };
    obs_register_source(&info);
}

// A static inside a function is built at its first use and safely so from several threads, which
// suits a log handler that may be called from any of them.
std::mutex& LogMutex() {
    static std::mutex mutex;
    return mutex;
}

std::vector<std::string>& LogStore() {
    static std::vector<std::string> lines;
    return lines;
}

// Keeps every message, but prints only those up to LOG_INFO; higher numbers are less important, so
// debug lines are stored silently. Text beyond 4095 characters is cut off. Formatting is done
// before the lock is taken, to hold it briefly.
void KeepLog(int level, const char* format, va_list args, void*) {
    char line[4096];
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    if (level <= LOG_INFO) std::fprintf(stderr, "%s\n", line);
    std::lock_guard lock(LogMutex());
    LogStore().emplace_back(line);
}

}  // namespace

std::vector<std::string> Obs::LogLines() {
    std::lock_guard lock(LogMutex());
    // Returns a copy made under the lock, so the caller can walk through it while OBS goes on
    // logging.
    return LogStore();
}

Obs::Obs(uint32_t width, uint32_t height, uint32_t fps, const std::string& plugin, const std::string& pluginData,
         video_format format, video_colorspace colorspace)
    : width_(width), height_(height), keepPixels_(format == VIDEO_FORMAT_BGRA) {
    // Installed first, so that messages from the startup itself are kept too.
    base_set_log_handler(KeepLog, nullptr);
    Display* display = XOpenDisplay(nullptr);
    if (!display) throw std::runtime_error("cannot open the X display (is DISPLAY set?)");
    obs_set_nix_platform(OBS_NIX_PLATFORM_X11_EGL);
    obs_set_nix_platform_display(display);
    if (!obs_startup("en-US", nullptr, nullptr)) throw std::runtime_error("obs_startup failed");

    obs_video_info video{};
    video.graphics_module = "libobs-opengl";
    video.fps_num = fps;
    video.fps_den = 1;
    // Base and output size are equal, so nothing is scaled and OnVideo can take width_ and height_
    // as the size of each frame.
    video.base_width = video.output_width = width;
    video.base_height = video.output_height = height;
    // RGBA output comes back black in OBS 29 ("GPU conversion not available
    // for format"); BGRA is read as is.
    video.output_format = format;
    video.adapter = 0;
    video.gpu_conversion = true;
    video.colorspace = colorspace;
    video.range = VIDEO_RANGE_FULL;
    video.scale_type = OBS_SCALE_BICUBIC;
    if (const int code = obs_reset_video(&video); code != OBS_VIDEO_SUCCESS) {
        throw std::runtime_error("obs_reset_video failed (code " + std::to_string(code) + ")");
    }
    obs_audio_info audio{};
    audio.samples_per_sec = 48000;
    audio.speakers = SPEAKERS_STEREO;
    if (!obs_reset_audio(&audio)) throw std::runtime_error("obs_reset_audio failed");

    const std::string plugins = kSystemPlugins, data = kSystemData;
    LoadModule(plugins + "/image-source.so", data + "/image-source");
    LoadModule(plugins + "/obs-transitions.so", data + "/obs-transitions");
    if (plugin.empty()) {
        LoadModule(ZT_OBS_PLUGIN, ZT_OBS_PLUGIN_DATA);
    } else if (plugin != "none") {
        LoadModule(plugin, pluginData);
    }
    RegisterTone();
    obs_post_load_modules();

    // Registered last: the callbacks get this object's address, and a throw earlier in the
    // constructor leaves none behind pointing at it.
    obs_add_raw_video_callback(nullptr, OnVideo, this);
    obs_add_raw_audio_callback(0, nullptr, OnAudio, this);
}

Obs::~Obs() {
    // With the callbacks gone, no thread of OBS reaches the members any more. Clearing the
    // channels then drops the output's references before the shutdown.
    obs_remove_raw_audio_callback(0, OnAudio, this);
    obs_remove_raw_video_callback(OnVideo, this);
    for (uint32_t channel = 0; channel < MAX_CHANNELS; ++channel) obs_set_output_source(channel, nullptr);
    obs_shutdown();
}

void Obs::OnVideo(void* param, video_data* frame) {
    auto* self = static_cast<Obs*>(param);
    std::lock_guard lock(self->mutex_);
    Frame& f = self->last_;
    f.width = self->width_;
    f.height = self->height_;
    f.bgra.resize(self->keepPixels_ ? static_cast<size_t>(f.width) * f.height * 4 : 0);
    for (uint32_t y = 0; self->keepPixels_ && y < f.height; ++y) {
        // Rows in the source lie linesize apart and may carry padding, while the copy is packed.
        // At width 320 a row takes 1280 bytes, whatever the linesize.
        std::copy_n(frame->data[0] + static_cast<size_t>(y) * frame->linesize[0], static_cast<size_t>(f.width) * 4,
                    f.bgra.begin() + static_cast<ptrdiff_t>(static_cast<size_t>(y) * f.width * 4));
    }
    f.timestamp = frame->timestamp;
    f.number = self->seen_++;
    // The size check stops the list at the wanted count, even if more frames arrive before the
    // waiting thread wakes.
    if (self->collecting_ && self->collected_.size() < self->collectCount_) self->collected_.push_back(f);
    self->changed_.notify_all();
}

void Obs::OnAudio(void* param, size_t, audio_data* data) {
    auto* self = static_cast<Obs*>(param);
    std::lock_guard lock(self->mutex_);
    // Whole blocks are appended, so the sound can end up somewhat longer than was asked for.
    if (!self->collectingSound_ || self->sound_.left.size() >= self->soundWanted_) return;
    const auto* left = reinterpret_cast<const float*>(data->data[0]);
    self->sound_.left.insert(self->sound_.left.end(), left, left + data->frames);
    self->changed_.notify_all();
}

uint64_t Obs::framesSeen() {
    std::lock_guard lock(mutex_);
    return seen_;
}

Frame Obs::WaitFrames(uint64_t frames) {
    std::unique_lock lock(mutex_);
    const uint64_t until = seen_ + frames;
    if (!changed_.wait_for(lock, kWait, [&] { return seen_ >= until; })) {
        throw std::runtime_error("OBS made no frames for a minute");
    }
    // This is the newest frame, which can be later than the one waited for if this thread wakes
    // late.
    return last_;
}

std::vector<Frame> Obs::Collect(uint64_t count) {
    std::unique_lock lock(mutex_);
    collected_.clear();
    collectCount_ = count;
    collecting_ = true;
    const bool done = changed_.wait_for(lock, kWait * 2, [&] { return collected_.size() >= count; });
    // Switched off before the throw as well, so that a failed wait does not leave the callback
    // collecting.
    collecting_ = false;
    if (!done) throw std::runtime_error("OBS made too few frames");
    return std::move(collected_);
}

Sound Obs::CollectSound(size_t samples) {
    std::unique_lock lock(mutex_);
    sound_.left.clear();
    soundWanted_ = samples;
    collectingSound_ = true;
    const bool done = changed_.wait_for(lock, kWait, [&] { return sound_.left.size() >= samples; });
    collectingSound_ = false;
    if (!done) throw std::runtime_error("OBS mixed no sound for a minute");
    return std::move(sound_);
}

obs_source_t* Obs::ImageSource(const std::string& name, const std::string& file) {
    obs_data_t* settings = obs_data_create();
    obs_data_set_string(settings, "file", file.c_str());
    obs_source_t* source = obs_source_create("image_source", name.c_str(), settings, nullptr);
    // The source keeps its own reference to the settings, so this one is released on success and
    // failure alike.
    obs_data_release(settings);
    if (!source) throw std::runtime_error("cannot create an image source for " + file);
    return source;
}

obs_source_t* Obs::Transition(const char* id, const std::string& name, obs_data_t* settings) {
    obs_source_t* source = obs_source_create(id, name.c_str(), settings, nullptr);
    if (!source) throw std::runtime_error(std::string("cannot create transition ") + id);
    obs_transition_set_size(source, width_, height_);
    obs_transition_set_alignment(source, OBS_ALIGN_CENTER);
    // With zero torque a manual time takes effect at once instead of being approached over several
    // frames.
    obs_transition_set_manual_torque(source, 0.0f, 0.0f);
    return source;
}

long long FramesMade(obs_source_t* transition) {
    calldata_t call{};
    proc_handler_call(obs_source_get_proc_handler(transition), "zt_frame_times", &call);
    const long long frames = calldata_int(&call, "frames");
    calldata_free(&call);
    return frames;
}

int RunProgram(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    // The argument list is built before the fork, because the child of a process with threads may
    // do little more than exec.
    const pid_t pid = fork();
    if (pid == 0) {
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit skips the exit handlers and buffers inherited from
        // the parent; 127 is the shell's code for a command that could not be run.
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Picture ToPicture(const Frame& frame) {
    Picture picture;
    picture.width = frame.width;
    picture.height = frame.height;
    picture.rgba.resize(frame.bgra.size());
    // Swaps blue and red and keeps green and alpha. A frame without kept pixels gives an empty
    // picture that still has its width and height.
    for (size_t i = 0; i + 3 < frame.bgra.size(); i += 4) {
        picture.rgba[i] = frame.bgra[i + 2];
        picture.rgba[i + 1] = frame.bgra[i + 1];
        picture.rgba[i + 2] = frame.bgra[i];
        picture.rgba[i + 3] = frame.bgra[i + 3];
    }
    return picture;
}

}  // namespace obstest
