// The four subcommands behind the command line of main.cpp.
#pragma once

#include "edit/effect_options.h"
#include "edit/job_options.h"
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

// The render and transition commands' options, read through the option
// table (every value checked there), and the tool-wide ones.
struct JobArgs {
    JobOptions options;
    OutputOptions write;
    bool quiet = false;
};

struct DemoArgs {
    std::string outputDir = "raycurtain-demo";
    unsigned threads = 0;
    bool quiet = false;
    OutputOptions write{Overwrite::Always};  // the demo's own folder: rewritten unless -n
};

int RunInfo(const standin::Module& module, std::ostream& out);
int RunRender(const standin::Module& module, const std::vector<ParamDesc>& descs, const EffectArgs& effectArgs,
              const JobArgs& args);
int RunTransitionCommand(const standin::Module& module, const std::vector<ParamDesc>& descs,
                         const EffectArgs& effectArgs, const JobArgs& args);
int RunDemo(const standin::Module& module, const DemoArgs& args, std::ostream& out);

}  // namespace raycurtain
