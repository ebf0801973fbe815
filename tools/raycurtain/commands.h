// The four subcommands behind the command line of main.cpp.
#pragma once

#include "edit/effect_options.h"
#include "edit/keyframes.h"
#include "media/ffmpeg.h"
#include "media/atomic_output.h"

#include <standin/host.h>

#include <iosfwd>
#include <string>
#include <vector>

namespace raycurtain {

// Raw effect option values as CLI11 collected them, one slot per desc.
struct EffectArgs {
    std::vector<std::string> text;  // value text, for options given
    std::vector<int> given;         // how often each option was given
};

struct RenderArgs {
    std::string input, output;
    std::string format = "png";  // for -o -: png, raw or another image type
    HostOptions host;
    OutputOptions write;
    bool quiet = false;
};

// Options of the transition command as text; RunTransitionCommand parses
// and checks them all before any file is opened.
struct TransitionArgs {
    std::string a, b, output;
    std::string frames, seconds, fps;    // empty = not given
    std::string aStart, bStart;          // in-points
    std::string edit = "overlay";
    std::string easing = "linear";
    std::string fit = "fit", size;       // --fit, --size (empty = A's)
    std::string startNumber, aStartNumber, bStartNumber;
    bool noAudio = false;
    VideoEncoding encoding;              // codec, crf, bitrate, pix-fmt, extra arguments
    std::vector<std::string> encoderArgs;  // as given, each split on spaces
    HostOptions host;
    OutputOptions write;
    bool quiet = false;
};

struct DemoArgs {
    std::string outputDir = "raycurtain-demo";
    unsigned threads = 0;
    bool quiet = false;
    OutputOptions write{Overwrite::Always};  // the demo's own folder: rewritten unless -n
};

// A whole number option from min to max; throws ToolError(option, ...) in
// the tool's words.
int64_t ParseWholeOption(const std::string& option, const std::string& text, int64_t min, int64_t max);

int RunInfo(const standin::Module& module, std::ostream& out);
int RunRender(const standin::Module& module, const std::vector<ParamDesc>& descs, const EffectArgs& effectArgs,
              const RenderArgs& args);
int RunTransitionCommand(const standin::Module& module, const std::vector<ParamDesc>& descs,
                         const EffectArgs& effectArgs, const TransitionArgs& args);
int RunDemo(const standin::Module& module, const DemoArgs& args, std::ostream& out);

}  // namespace raycurtain
