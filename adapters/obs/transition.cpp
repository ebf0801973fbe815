/*
 * Registers the transition with OBS and runs each instance of it. One Registration is made at load
 * and passed to OBS as type data; the instances share it, and each has its own host, effect and
 * frame pipeline. Update stores new settings under the instance's mutex, and VideoCallback copies
 * them out for each frame, turns the transition's time into a completion and has the pipeline
 * render. If no texture comes back, the frame is drawn as a plain cut. Frame times go the other
 * way, from VideoCallback to FrameTimesProc, under the same mutex.
 */
#include "transition.h"

#include "frames.h"
#include "properties.h"

#include <hostkit/module_path.h>
#include <hostkit/params.h>
#include <hostkit/pool.h>
#include <obs-module.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>

namespace zt::obs {
namespace {

// OBS saves this id with the user's scenes, so changing it would cut existing transitions off from
// their type.
constexpr const char* kSourceId = "zt_raycurtain_transition";
// The parameter names here must match those FrameTimesProc sets.
constexpr const char* kTimesProc =
    "void zt_frame_times(out float stage, out float convert, out float render, out float compose, "
    "out float unmap, out int frames)";
// (Milliseconds since the instance was made: a benchmark takes differences.)

void Log(int level, const std::string& message) { blog(level, "[zt-raycurtain] %s", message.c_str()); }

// Member order matters: the effect is built on the host and the pipeline on both, and destruction
// in reverse order takes the pipeline down first.
struct Instance {
    obs_source_t* source = nullptr;
    const Registration* registration = nullptr;
    std::unique_ptr<standin::Host> host;
    std::unique_ptr<standin::Effect> effect;
    std::unique_ptr<FramePipeline> frames;
    // Starts true so that the first frame restarts the pipeline as well.
    std::atomic<bool> restart{true};

    std::mutex mutex;  // settings come from the UI thread, frames from the graphics thread
    TransitionSettings settings;
    FrameTimes times;
    std::set<std::string> said;

    // A failure can repeat on every frame, so each distinct message is logged once per instance.
    // It takes the mutex itself, so the caller must not hold it.
    void WarnOnce(const std::string& message) {
        std::lock_guard lock(mutex);
        if (said.insert(message).second) Log(LOG_WARNING, message);
    }
};

const char* GetName(void* typeData) { return static_cast<const Registration*>(typeData)->name().c_str(); }

void Update(void* data, obs_data_t* settings) {
    auto* instance = static_cast<Instance*>(data);
    // Settings are read before the lock is taken, so a frame waits for no more than the move.
    TransitionSettings read = ReadSettings(*instance->registration, settings);
    std::lock_guard lock(instance->mutex);
    instance->settings = std::move(read);
}

void FrameTimesProc(void* data, calldata_t* call) {
    auto* instance = static_cast<Instance*>(data);
    // VideoCallback writes the times under this lock, so the caller gets the figures of a single
    // update.
    std::lock_guard lock(instance->mutex);
    const FrameTimes& t = instance->times;
    calldata_set_float(call, "stage", t.stage);
    calldata_set_float(call, "convert", t.convert);
    calldata_set_float(call, "render", t.render);
    calldata_set_float(call, "compose", t.compose);
    calldata_set_float(call, "unmap", t.unmap);
    calldata_set_int(call, "frames", static_cast<long long>(instance->times.frames));
}

// If a step throws, the unique_ptr frees whatever was already built, and OBS gets null instead of
// an exception crossing its C interface.
void* Create(obs_data_t* settings, obs_source_t* source) {
    try {
        auto instance = std::make_unique<Instance>();
        instance->source = source;
        instance->registration = static_cast<const Registration*>(obs_source_get_type_data(source));
        instance->host = hostkit::MakeHost(0);  // every core
        instance->effect = std::make_unique<standin::Effect>(*instance->host, instance->registration->module());
        instance->frames = std::make_unique<FramePipeline>(*instance->host, *instance->effect,
                                                           instance->registration->completion().index,
                                                           ReadbackFromEnvironment());
        // Without this the instance would hold no parameter values until the user next changed a
        // setting.
        Update(instance.get(), settings);
        proc_handler_add(obs_source_get_proc_handler(source), kTimesProc, FrameTimesProc, instance.get());
        // From here OBS holds the instance, and Destroy deletes it.
        return instance.release();
    } catch (const std::exception& error) {
        Log(LOG_ERROR, std::string("cannot create the transition: ") + error.what());
        return nullptr;
    }
}

void Destroy(void* data) {
    auto* instance = static_cast<Instance*>(data);
    // Graphics objects may be freed only inside the graphics context, so they go first; the delete
    // then runs outside it.
    obs_enter_graphics();
    instance->frames->ReleaseGraphics();
    obs_leave_graphics();
    delete instance;
}

// With srgb set, sampling decodes the texture to linear light and the framebuffer encodes it
// again. The two must switch together: decoding without encoding would darken the picture. Without
// srgb, the bytes pass through as they are.
void Draw(gs_texture_t* texture, uint32_t cx, uint32_t cy, bool srgb) {
    gs_effect_t* effect = obs_get_base_effect(OBS_EFFECT_DEFAULT);
    gs_eparam_t* image = gs_effect_get_param_by_name(effect, "image");
    const bool previous = gs_framebuffer_srgb_enabled();
    gs_enable_framebuffer_srgb(srgb);
    if (srgb) {
        gs_effect_set_texture_srgb(image, texture);
    } else {
        gs_effect_set_texture(image, texture);
    }
    while (gs_effect_loop(effect, "Draw")) gs_draw_sprite(texture, 0, cx, cy);
    // The framebuffer setting is shared with whatever OBS draws next, so it is put back.
    gs_enable_framebuffer_srgb(previous);
}

void VideoCallback(void* data, gs_texture_t* a, gs_texture_t* b, float t, uint32_t cx, uint32_t cy) {
    auto* instance = static_cast<Instance*>(data);
    TransitionSettings settings;
    {
        std::lock_guard lock(instance->mutex);
        // Working on a copy keeps the UI thread from waiting through a render, and gives the whole
        // frame one consistent set of values.
        settings = instance->settings;
    }
    // Reads and clears the flag in one step. A start that arrives just afterwards stays set for
    // the next frame instead of being lost.
    if (instance->restart.exchange(false)) instance->frames->Restart();
    const double time = std::clamp(static_cast<double>(t), 0.0, 1.0);
    // The effect takes percent: an eased value of 0.25 becomes a completion of 25.
    const double completion = 100.0 * raycurtain::Eased(time, settings.easing);
    std::string failure;
    gs_texture_t* texture = nullptr;
    try {
        // Points are converted with the size the pipeline passes to the callback. An exception
        // leaves texture null, so it ends in the same fallback as a reported failure.
        texture = instance->frames->Render(
            a, b, cx, cy, completion,
            [&](uint32_t width, uint32_t height) {
                for (const SettingValue& setting : settings.values) {
                    hostkit::SetValue(*instance->effect, *setting.desc, ValueForFrame(setting, width, height));
                }
            },
            failure);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (texture) {
        // The texture holds the bytes to show: no sRGB conversion on the way.
        Draw(texture, cx, cy, false);
        std::lock_guard lock(instance->mutex);
        instance->times = instance->frames->times();
        return;
    }
    // Never garbage: a cut at the middle, as OBS's own Cut would show it.
    instance->WarnOnce(failure + "; the transition cuts instead");
    // The cut goes by plain time, not eased time: 0.49 shows a, 0.5 shows b. A null texture draws
    // nothing.
    if (gs_texture_t* cut = time < 0.5 ? a : b) Draw(cut, cx, cy, true);
}

void VideoRender(void* data, gs_effect_t*) {
    auto* instance = static_cast<Instance*>(data);
    // OBS calls VideoCallback back with both source textures, the time and this same instance as
    // data.
    obs_transition_video_render2(instance->source, VideoCallback, nullptr);
}

// The two weights add up to 1: at t = 0.25, A plays at 0.75 and B at 0.25. The sound follows plain
// time; the chosen easing shapes the picture alone.
float MixA(void*, float t) { return 1.0f - t; }
float MixB(void*, float t) { return t; }

bool AudioRender(void* data, uint64_t* tsOut, obs_source_audio_mix* audio, uint32_t mixers, size_t channels,
                 size_t sampleRate) {
    auto* instance = static_cast<Instance*>(data);
    return obs_transition_audio_render(instance->source, tsOut, audio, mixers, channels, sampleRate, MixA, MixB);
}

// The effect works on 8-bit sRGB pixels: OBS renders both sources in sRGB
// for it (an HDR source is converted to SDR for the transition's length) and
// converts the result to the canvas's space.
gs_color_space ColorSpace(void*, size_t, const gs_color_space*) { return GS_CS_SRGB; }

// Sets the flag and nothing more. The pipeline itself is restarted by the next frame in
// VideoCallback, where it is used.
void TransitionStart(void* data) { static_cast<Instance*>(data)->restart = true; }

obs_properties_t* GetProperties(void* data, void* typeData) {
    const auto* registration = static_cast<const Registration*>(typeData);
    obs_properties_t* props = registration->Properties();
    // OBS may ask for the properties of the type with no instance. There are no settings to judge
    // by then, so the controls stay as built.
    if (auto* instance = static_cast<Instance*>(data)) {
        obs_data_t* settings = obs_source_get_settings(instance->source);
        registration->UpdateEnabled(props, settings);
        // obs_source_get_settings adds a reference, which has to be given back.
        obs_data_release(settings);
    }
    return props;
}

void GetDefaults(void* typeData, obs_data_t* settings) {
    static_cast<const Registration*>(typeData)->Defaults(settings);
}

// Every instance keeps a pointer to this object, so it must go after the last of them.
void FreeTypeData(void* typeData) { delete static_cast<Registration*>(typeData); }

}  // namespace
}  // namespace zt::obs

extern "C" void zt_obs_register(void) {
    using namespace zt::obs;
    Registration* registration = nullptr;
    // The module is loaded before anything is registered, so a failure leaves OBS without the
    // type. The catch also keeps exceptions from leaving a C function.
    try {
        registration = new Registration();
    } catch (const std::exception& error) {
        Log(LOG_WARNING, std::string("the ZT Raycurtain transition is not offered: ") + error.what() +
                             ". Install the effect module with the plug-in " + hostkit::BinaryOf().string() +
                             " (cmake --install <build> --component obs) or point ZT_RAYCURTAIN_MODULE at it, "
                             "then restart OBS.");
        return;
    }
    Log(LOG_INFO, "effect module " + registration->module().path() + " (" + registration->source() + ")");
    // Zeroed first, so callbacks not set below are null, which OBS takes as not provided.
    obs_source_info info{};
    info.id = kSourceId;
    info.type = OBS_SOURCE_TYPE_TRANSITION;
    info.get_name = GetName;
    info.create = Create;
    info.destroy = Destroy;
    info.update = Update;
    info.video_render = VideoRender;
    info.audio_render = AudioRender;
    info.video_get_color_space = ColorSpace;
    info.transition_start = TransitionStart;
    info.get_properties2 = GetProperties;
    info.get_defaults2 = GetDefaults;
    // Once registered, the Registration belongs to OBS, which passes it to the callbacks as type
    // data and ends it through FreeTypeData.
    info.type_data = registration;
    info.free_type_data = FreeTypeData;
    // OBS copies the structure, so a local one is enough.
    obs_register_source(&info);
}
