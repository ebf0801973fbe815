// Where each parameter sits in the host's parameter array. The shell
// registers parameters by these indices and the renderer reads them back.
#pragma once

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

// "Shape" choices, counted from 1 as popups are.
enum ShapeChoice : int32_t { ShapeDoors = 1, ShapeRound = 2, ShapeSquare = 3 };

}  // namespace zt
