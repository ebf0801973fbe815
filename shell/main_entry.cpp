// MainEntry: the module's only way in. Dispatches on the command code, turns
// every failure into a host code and gives back the suites of the command.
#include "main_entry.h"

#include "about.h"
#include "command_context.h"
#include "guard.h"
#include "params.h"
#include "plugin_identity.h"
#include "render_frame.h"

#include <array>
#include <type_traits>

static_assert(std::is_same_v<decltype(&MainEntry), EntryFunc>, "MainEntry matches the host's entry type");

namespace zt {
namespace {

using CommandHandler = HostErr (*)(const InputRecord* input, OutputRecord* output,
                                   const ParamDef* const* params, void* extra);

HostErr NoCommand(const InputRecord*, OutputRecord*, const ParamDef* const*, void*) { return HostErrNone; }

HostErr About(const InputRecord* input, OutputRecord* output, const ParamDef* const*, void*) {
    if (input == nullptr || output == nullptr) return HostErrInternal;
    return WriteAboutText(*input, *output);
}

// Flag bits the host already set stay; the version word is ours alone.
HostErr GlobalSetup(const InputRecord*, OutputRecord* output, const ParamDef* const*, void*) {
    if (output == nullptr) return HostErrInternal;
    output->version = identity::kVersionWord;
    output->flags2 |= identity::kFlagWord2;
    output->flags |= identity::kFlagWord;
    return HostErrNone;
}

HostErr ParamsSetup(const InputRecord* input, OutputRecord* output, const ParamDef* const*, void*) {
    if (input == nullptr || output == nullptr) return HostErrInternal;
    return SetupParams(*input, *output);
}

HostErr Render(const InputRecord* input, OutputRecord*, const ParamDef* const* params, void* extra) {
    if (input == nullptr || params == nullptr || extra == nullptr) return HostErrInternal;
    return RunWithContext(*input, params, static_cast<World*>(extra),
                          [](const CommandContext& context) { return RenderFrame(context); });
}

// Parameter changed and Update parameter UI alike; extra is not read, so the
// rules never depend on which parameter changed.
HostErr InterfaceRules(const InputRecord* input, OutputRecord*, const ParamDef* const* params, void*) {
    if (input == nullptr || params == nullptr) return HostErrInternal;
    return RunWithContext(*input, params, nullptr,
                          [](CommandContext& context) { return ApplyInterfaceRules(context); });
}

constexpr uint32_t kLastCommand = CommandUpdateParamsUi;

constexpr std::array<CommandHandler, kLastCommand + 1> kDispatch = [] {
    std::array<CommandHandler, kLastCommand + 1> table{};
    table.fill(&NoCommand);
    table[CommandAbout] = &About;
    table[CommandGlobalSetup] = &GlobalSetup;
    table[CommandParamsSetup] = &ParamsSetup;
    table[CommandRender] = &Render;
    table[CommandUserChangedParam] = &InterfaceRules;
    table[CommandUpdateParamsUi] = &InterfaceRules;
    return table;
}();
static_assert(kDispatch.size() == 15 && kDispatch[2] == &NoCommand && kDispatch[12] == &NoCommand);

}  // namespace
}  // namespace zt

extern "C" HostErr MainEntry(uint32_t command, const InputRecord* input, OutputRecord* output,
                             const ParamDef* const* params, void* extra) {
    // Unsigned, so a negative code counts as one above the table.
    if (command > zt::kLastCommand) return HostErrNone;
    return zt::RunGuarded([&] { return zt::kDispatch[command](input, output, params, extra); });
}
