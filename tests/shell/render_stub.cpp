/*
 * Takes the renderer's place at link time: RenderFrame counts the call, notes its arguments in one
 * process-wide stub and returns what the stub's behaviour gives.
 */
#include "render_stub.h"

#include "render_frame.h"

namespace shelltest {
RenderStub& Renderer() {
    static RenderStub stub;
    return stub;
}
}  // namespace shelltest

namespace zt {
HostErr RenderFrame(const CommandContext& context) {
    shelltest::RenderStub& stub = shelltest::Renderer();
    ++stub.calls;
    stub.input = &context.input;
    stub.params = context.params;
    stub.outputWorld = context.outputWorld;
    stub.highQuality = context.highQuality;
    return stub.behaviour ? stub.behaviour() : 0;
}
}  // namespace zt
