// raycurtain preview: a local web page that shows the effect on the user's
// pictures live while its controls move, through the stand-in host as the
// render command uses it.
#pragma once

#include "edit/job_options.h"

#include <standin/host.h>

#include <cstdint>
#include <iosfwd>
#include <string>

namespace raycurtain {

struct PreviewArgs {
    std::string a, b;            // pictures; b may be empty
    std::string bind = "127.0.0.1";
    int port = kDefaultPreviewPort;  // 0 = any free port
    unsigned threads = 0;        // render threads, 0 = all cores
    std::string moduleOption;    // --module as given, for the copied commands
};

// Serves the page until SIGINT or SIGTERM; prints the address on out.
// Throws ToolError for pictures that cannot be used or an address that
// cannot be listened on.
int RunPreview(const standin::Module& module, const PreviewArgs& args, std::ostream& out);

}  // namespace raycurtain
