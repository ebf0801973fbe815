// What the preview page asks of the effect, without HTTP: a query of
// parameter values, host settings and a time (the command line's names,
// checked by the command line's rules) becomes a frame of the effect on the
// user's pictures or clips, the interface state the module reports for
// those values, or the command lines that render the same frame and the
// whole transition.
//
// Stills show the effect at the "Completion" the page sets. With a clip or
// a sequence (or timing options), A and B lie on the timeline the
// transition command cuts from the same options, and the page sets the time
// instead: each output frame shows A's and B's frames at that time, and
// "Completion" is what the transition gives that frame.
#pragma once

#include "edit/effect_options.h"
#include "edit/transition.h"
#include "media/image.h"
#include "media/sources.h"
#include "preview/budget.h"

#include <standin/host.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace raycurtain::preview {

// Key/value pairs in the order they came.
using Query = std::vector<std::pair<std::string, std::string>>;

struct SessionInputs {
    std::string a, b;          // pictures, clips or sequences as given; b may be empty
    TimingRequest timing;      // the transition command's timing options
    Easing easing = Easing::Linear;
    // Those options as given, (name, text): with any, stills lie on a
    // timeline too, and the copied commands repeat them.
    std::vector<std::pair<std::string, std::string>> timingGiven;
    std::string moduleOption;  // --module as given, empty when not
    unsigned threads = 0;      // render threads, 0 = all cores
    uint64_t maxMemory = 0;    // bytes the session may hold; 0 = the tool's --max-memory
};

// One parameter value from a query: its desc, the text as given and the
// value it parsed to.
struct GivenValue {
    const ParamDesc* desc = nullptr;
    std::string text;
    Value value;
};

struct FrameRequest {
    std::vector<GivenValue> values;  // in the order of the descs
    HostOptions host;                // as given (empty = not given)
    standin::RenderSettings settings;
    int bits = 8;                    // working depth
    int downsampleX = 1, downsampleY = 1;
    int64_t frame = 0;               // the output frame on the timeline
};

struct RenderedFrame {
    Image image;            // the effect's output, laid over B when there is one
    double renderMs = 0.0;  // the module's render call alone (0 outside the transition)
    bool reused = false;    // rendered by the page's kept instance
};

// The copy-commands of a frame: the shell line that writes exactly the
// frame shown, the one that writes the whole transition, and what to know
// about each.
struct CopyCommand {
    std::string text;
    std::string note;
    std::string whole;
    std::string wholeNote;
};

// The transition frame whose linear "Completion" 100 * frame / (frames - 1)
// is exactly the value (within at most maxFrames frames), else the nearest.
struct TransitionFrame {
    int64_t frame = 0, frames = 2;
    bool exact = true;
};
TransitionFrame TransitionFrameFor(double completion, int64_t maxFrames);

// A word the shell takes as it is, in single quotes where needed.
std::string ShellQuote(const std::string& word);

class Session {
public:
    // Opens the inputs and plans the timeline; throws ToolError for a file
    // or an option that cannot be used, or inputs whose one frame would not
    // fit in the memory limit.
    Session(const standin::Module& module, SessionInputs inputs);
    ~Session();

    // The page's description of the effect, the inputs and the timeline, as JSON.
    const std::string& DescriptionJson() const { return description_; }

    // Throws ToolError(key, reason) for an unknown or repeated key or a
    // value the command line would refuse.
    FrameRequest Parse(const Query& query) const;

    // The memory one frame request holds while it is rendered and sent
    // (png: sent as PNG, else as 8-bit RGBA), for the budget.
    uint64_t RequestBytes(const FrameRequest& request, bool png) const;
    MemoryBudget& budget() { return budget_; }

    // Renders one frame with the effect instance kept for page (an id the
    // page makes; empty = one shared by clients without one). Renders run
    // one at a time, whoever asks. What the render keeps afterwards (cached
    // frames, the page's instance) moves out of inFlight, the request's
    // reservation of RequestBytes, into the session's holdings, so that it
    // is never counted twice.
    RenderedFrame Render(const FrameRequest& request, const std::string& page = {}, Reservation* inFlight = nullptr);
    // The same with an instance made for this frame alone, as the command
    // line makes one: what a kept instance must equal.
    RenderedFrame RenderFresh(const FrameRequest& request);

    // {"enabled": {option: bool}, "command": ..., "note": ..., "whole": ...,
    // "wholeNote": ...} for the values: the enabled states are those the
    // module sent through Update parameter UI after the values were set, as
    // a host shows them.
    std::string StateJson(const FrameRequest& request);

    CopyCommand Command(const FrameRequest& request) const;

    // The frame as the page draws it: 8-bit R, G, B, A per pixel, row-major.
    std::string Rgba8(const Image& image);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    bool timeline() const { return timeline_; }
    int64_t totalFrames() const { return timeline_ ? plan_.TotalFrames() : 1; }
    // Instances kept for pages (each holds its frames and area tables).
    size_t pagesKept() const;

    // Pages whose instances are kept at once; the least recently used goes.
    static constexpr size_t kPagesKept = 4;

private:
    struct Input;
    struct Page;
    struct Inputs {
        std::shared_ptr<const Image> a, b;  // at the working depth and resolution; b may be null
        double completion = 0.0;            // in the transition: what it gives the frame
        bool render = true;                 // false: A before or B after the transition, as it is
    };
    Inputs InputsFor(const FrameRequest& request);
    RenderedFrame RenderWith(Page& page, const FrameRequest& request);
    Page& PageFor(const std::string& id);
    // The value of every desc for the request: given, the timeline's
    // completion, or none (the registered default).
    std::vector<std::optional<Value>> Wanted(const FrameRequest& request, const Inputs& inputs) const;
    void Apply(standin::Effect& effect, const FrameRequest& request) const;
    // Counts bytes the session keeps, taken from the running request's reservation.
    void Hold(uint64_t bytes);
    // Splits rows into bands on the render threads (with renderMutex_ held):
    // whole-frame steps beside the render would otherwise take as long as it.
    void InBands(int32_t width, int32_t rows, const std::function<void(int32_t first, int32_t end)>& body);

    const standin::Module& module_;
    SessionInputs inputs_;
    std::vector<ParamDesc> descs_;
    const ParamDesc* completion_ = nullptr;
    bool deepColor_ = false;
    bool timeline_ = false;
    TransitionPlan plan_;  // the timeline (its sources are not kept: inputs reopen them)
    Easing easing_ = Easing::Linear;
    int32_t width_ = 0, height_ = 0;
    int bits_ = 8;
    std::string description_;

    MemoryBudget budget_;
    std::mutex renderMutex_;  // guards everything below up to stateMutex_
    standin::Host renderHost_;
    std::unique_ptr<Input> a_, b_;
    std::list<std::unique_ptr<Page>> pages_;  // most recently used first
    Reservation* inFlight_ = nullptr;          // the running render's

    std::mutex stateMutex_;  // guards stateHost_
    standin::Host stateHost_{1};
};

}  // namespace raycurtain::preview
