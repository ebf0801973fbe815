// The effect's parameters and the interface rules that keep their controls
// consistent while the user edits.
#pragma once

#include "command_context.h"
#include "param_index.h"

#include <cstdint>

namespace zt {


// Parameter setup: registers parameters 1 to 8 in index order and reports
// ParamCount. Returns 0, or the first non-zero code of AddParam at once.
HostErr SetupParams(const InputRecord& input, OutputRecord& output);

// Parameter changed and Update parameter UI: "Direction" is disabled while
// "Shape" is Round, "Color" while "Color from Source" is on. Both updates are
// sent on every run. Returns 0 or the first non-zero code of UpdateParamUI.
HostErr ApplyInterfaceRules(CommandContext& context);

// Send a copy of one parameter's record with its control disabled or enabled;
// the host's record is never written. Return the code of UpdateParamUI.
HostErr DisableParam(CommandContext& context, int32_t index);
HostErr EnableParam(CommandContext& context, int32_t index);

}  // namespace zt
