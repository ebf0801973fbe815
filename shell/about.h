// The About text the host shows for the effect.
#pragma once

#include "host_api.h"

namespace zt {

// Writes the About text into the message buffer, followed directly by the
// text the buffer held on entry, cut to 255 characters. Returns 0.
HostErr WriteAboutText(const InputRecord& input, OutputRecord& output);

}  // namespace zt
