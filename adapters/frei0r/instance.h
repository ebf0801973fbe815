// One frei0r instance: a stand-in Host (with its own thread pool), one effect
// instance of the loaded module driven through MainEntry, and the frames the
// effect reads and writes, made once for the instance's size.
#pragma once

#include "mapping.h"

#include <standin/host.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace zt::frei0r {

enum class Kind { Filter, Mixer };

// Where the module is looked for, first match wins:
//   $ZT_RAYCURTAIN_MODULE (a file path),
//   <plug-in folder>/../zt-raycurtain/ZTRaycurtain.so (installed layout),
//   <plug-in folder>/../module/ZTRaycurtain.so (build tree).
// Loaded once per process; throws standin::HostError naming what was tried.
const standin::Module& SharedModule();

// Worker threads per instance: $ZT_RAYCURTAIN_THREADS when it is a number
// from 1 to 256, else every core.
unsigned ThreadsPerInstance();

class Instance {
public:
    // Throws when the size is unusable or the module cannot be loaded.
    Instance(Kind kind, unsigned width, unsigned height);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // value points at the frei0r type of the parameter (double, colour,
    // char* for strings). Unusable values keep the previous one and say so.
    void SetParam(int index, const void* value);
    void GetParam(int index, void* value);

    // a, b and out are width x height packed RGBA8888 pixels; b only for the
    // mixer. On failure the output is the first input unchanged (and the
    // reason goes to stderr): a host gets a frame, never garbage.
    void Update(double time, const uint8_t* a, const uint8_t* b, uint8_t* out);

    // The effect values the last Update rendered with (tests).
    const EffectValues& lastRendered() const { return rendered_; }

private:
    void Apply(const EffectValues& values);
    void Warn(const std::string& message);

    Kind kind_;
    int32_t width_;
    int32_t height_;
    std::mutex mutex_;  // frei0r allows one thread per instance; be safe anyway
    Frei0rValues values_;
    double start_ = 0.0;
    double duration_ = 0.0;
    standin::Host host_;
    standin::Effect effect_;
    standin::Frame input_;
    standin::Frame output_;
    struct Indices {
        int32_t completion, center, intensity, shape, direction, colorFromSource, color,
            reverse;
    } index_;
    EffectValues applied_{};   // what the effect holds now
    bool appliedValid_ = false;
    EffectValues rendered_{};
    std::string lastWarning_;
};

}  // namespace zt::frei0r
