// What the preview page asks of the effect, without HTTP: a query of
// parameter values and host settings (the command line's names, checked by
// the command line's rules) becomes a frame of the effect on the user's
// pictures, the interface state the module reports for those values, or the
// command line that renders the same frame.
#pragma once

#include "edit/effect_options.h"
#include "media/image.h"

#include <standin/host.h>

#include <functional>
#include <tuple>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace raycurtain::preview {

// Key/value pairs in the order they came.
using Query = std::vector<std::pair<std::string, std::string>>;

struct SessionInputs {
    std::string a, b;          // image paths as given; b may be empty
    std::string moduleOption;  // --module as given, empty when not
    unsigned threads = 0;      // render threads, 0 = all cores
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
};

struct RenderedFrame {
    Image image;           // the effect's output, laid over B when there is one
    double renderMs = 0.0;  // the module's render call alone
};

// The copy-command of a frame: the shell line and what to know about it.
struct CopyCommand {
    std::string text;
    std::string note;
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
    // Reads the pictures; throws ToolError for a file that cannot be used.
    Session(const standin::Module& module, SessionInputs inputs);

    // The page's description of the effect and the pictures, as JSON.
    const std::string& DescriptionJson() const { return description_; }

    // Throws ToolError(key, reason) for an unknown or repeated key or a
    // value the command line would refuse.
    FrameRequest Parse(const Query& query) const;

    // Renders one frame; renders run one at a time, whoever asks.
    RenderedFrame Render(const FrameRequest& request);

    // {"enabled": {option: bool}, "command": ..., "note": ...} for the values:
    // the enabled states are those the module sent through Update parameter
    // UI after the values were set, as a host shows them.
    std::string StateJson(const FrameRequest& request);

    CopyCommand Command(const FrameRequest& request) const;

    // The frame as the page draws it: 8-bit R, G, B, A per pixel, row-major.
    std::string Rgba8(const Image& image);

    int32_t width() const { return a_.width; }
    int32_t height() const { return a_.height; }

private:
    struct Prepared {
        Image a;
        std::optional<Image> b;
    };
    const Prepared& PreparedFor(const FrameRequest& request);
    void Apply(standin::Effect& effect, const FrameRequest& request) const;
    // Splits rows into bands on the render threads (with renderMutex_ held):
    // whole-frame steps beside the render would otherwise take as long as it.
    void InBands(int32_t width, int32_t rows, const std::function<void(int32_t first, int32_t end)>& body);

    const standin::Module& module_;
    SessionInputs inputs_;
    std::vector<ParamDesc> descs_;
    const ParamDesc* completion_ = nullptr;
    bool deepColor_ = false;
    Image a_;
    std::optional<Image> b_;
    std::string description_;

    std::mutex renderMutex_;  // guards renderHost_ and prepared_
    standin::Host renderHost_;
    // Pictures at a working depth and resolution, the last few kept.
    std::vector<std::pair<std::tuple<int, int, int>, Prepared>> prepared_;

    std::mutex stateMutex_;  // guards stateHost_
    standin::Host stateHost_{1};
};

}  // namespace raycurtain::preview
