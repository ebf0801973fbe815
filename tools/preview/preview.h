// raycurtain preview: a local web page that shows the effect on the user's
// pictures live while its controls move, through the stand-in host as the
// render command uses it.
#pragma once

#include "edit/job_options.h"
#include "edit/plan.h"

#include <standin/host.h>

#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

namespace raycurtain {

struct PreviewArgs {
    std::string a, b;            // pictures, clips or sequences; b may be empty
    TimingRequest timing;        // the transition command's timing options
    Easing easing = Easing::Linear;
    // The timeline's options as given, (name, text): with any, stills lie
    // on a timeline too, and the copied commands repeat them.
    std::vector<std::pair<std::string, std::string>> timingGiven;
    std::string token;           // empty = a new random one
    std::string bind = "127.0.0.1";
    int port = kDefaultPreviewPort;  // 0 = any free port
    unsigned threads = 0;        // render threads, 0 = all cores
    std::string moduleOption;    // --module as given, for the copied commands
};

// Serves the page until SIGINT or SIGTERM; prints the address with its
// token on out. Throws ToolError for inputs that cannot be used, an address
// that cannot be listened on, or a token that is too weak.
int RunPreview(const standin::Module& module, const PreviewArgs& args, std::ostream& out);

}  // namespace raycurtain
