// A stand-in for the renderer, so the shell's dispatch is tested on its own:
// it records what it was given and does what the test asks.
#pragma once

#include "command_context.h"

#include <functional>

namespace shelltest {

struct RenderStub {
    int calls = 0;
    const InputRecord* input = nullptr;
    const ParamDef* const* params = nullptr;
    const World* outputWorld = nullptr;
    int highQuality = -1;
    std::function<HostErr()> behaviour;  // result or throw; null: 0
};

RenderStub& Renderer();  // reset by each test's fixture

}  // namespace shelltest
