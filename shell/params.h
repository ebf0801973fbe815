// The effect's parameters and the interface rules that keep their controls
// consistent while the user edits.
#pragma once

#include "command_context.h"

#include <cstdint>

namespace zt {

// Index of each parameter in the host's parameter array; also its id.
enum ParamIndex : int32_t {
    ParamInput = 0,  // the input layer, provided by the host
    ParamCompletion = 1,
    ParamCenter = 2,
    ParamIntensity = 3,
    ParamShape = 4,  // popup: 1 Doors, 2 Round, 3 Square
    ParamDirection = 5,
    ParamColorFromSource = 6,
    ParamColor = 7,
    ParamReverse = 8,
    ParamCount = 9  // the eight registered parameters and the input layer
};

enum ShapeChoice : int32_t { ShapeDoors = 1, ShapeRound = 2, ShapeSquare = 3 };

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
