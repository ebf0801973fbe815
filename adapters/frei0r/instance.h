// One frei0r instance: a stand-in Host (with its own thread pool), one effect
// instance of the loaded module driven through MainEntry, and the frames the
// effect reads and writes, made once for the instance's size.
#pragma once

#include "host_layout.h"
#include "mapping.h"

#include <standin/host.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace zt::frei0r {

// A failure already said on stderr: the entry points stay quiet about it.
struct AlreadySaid : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The module is found as every host finds it (hostkit/module_path.h):
// $ZT_RAYCURTAIN_MODULE, else beside the plug-in in the installed layout
// (<prefix>/lib/frei0r-1 -> <prefix>/lib/zt-raycurtain, also ~/.frei0r-1/lib
// -> ~/.frei0r-1/zt-raycurtain), else the build tree's. Loaded once per
// process. A failure is said once on stderr, with what was
// tried and how to recover, and every later call throws AlreadySaid.
const standin::Module& SharedModule();

// Worker threads per instance: $ZT_RAYCURTAIN_THREADS when it is a number
// from 1 to 256, else every core.
unsigned ThreadsPerInstance();

class Instance {
public:
    // Throws when the size is unusable or the module cannot be loaded. When
    // the system refuses the threads asked for, fewer are used (down to 1).
    Instance(Kind kind, unsigned width, unsigned height);
    ~Instance();
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    // value points at the frei0r type of the parameter (double, colour,
    // char* for strings). Unusable values keep the previous one and say so.
    void SetParam(int index, const void* value);
    void GetParam(int index, void* value);

    // a, b and out are width x height RGBA8888 pixels, rows laid out as the
    // calling host lays them out (`caller` is the entry point's return
    // address, see host_layout.h); b only for the mixer. On failure the
    // output is the first input unchanged (and the reason goes to stderr):
    // a host gets a frame, never garbage.
    void Update(double time, const uint8_t* a, const uint8_t* b, uint8_t* out,
                const void* caller);

    // The effect values the last Update rendered with (tests).
    const EffectValues& lastRendered() const { return rendered_; }
    unsigned threads() const { return host_->threads(); }

private:
    void Apply(const EffectValues& values);
    // Each distinct message once per instance: hosts set every parameter
    // before every frame.
    void Warn(const std::string& message);
    // True when this call is one strip of a frame that MLT's "threads"
    // property cut up (the instance then refuses to render strips).
    bool IsStrip(double time, const uint8_t* a, uint8_t* out);
    void PassThrough(const uint8_t* a, uint8_t* out, size_t rowPixels) const;
    bool SameRows(const standin::Frame& a, const standin::Frame& b) const;
    bool AllClear(const standin::Frame& frame) const;

    Kind kind_;
    int32_t width_;
    int32_t height_;
    std::mutex mutex_;  // frei0r allows one thread per instance; be safe anyway
    Frei0rValues values_;
    double start_ = 0.0;
    double duration_ = 0.0;
    std::unique_ptr<standin::Host> host_;
    standin::Effect effect_;
    standin::Frame input_;
    standin::Frame output_;
    standin::Frame under_;  // the mixer's second input, made at its first frame
    // Whether the effect's output at completion 0 was its input, once a
    // frame at 0 was rendered to see.
    std::optional<bool> zeroCopies_;
    std::optional<bool> fullClears_;  // the same for 100 %: all transparent
    EffectMap map_;  // read from the module's registration
    EffectValues applied_{};   // what the effect holds now
    bool appliedValid_ = false;
    EffectValues rendered_{};
    std::optional<HostLayout> layout_;  // found at the first frame
    struct LastCall {
        double time;
        const uint8_t* a;
        uint8_t* out;
    };
    std::optional<LastCall> last_;
    bool strips_ = false;
    std::set<std::string> said_;
};

}  // namespace zt::frei0r
