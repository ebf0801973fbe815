// One sentence per parameter the module registers, for users: the command
// line's info and help, the man page, the preview's and the web page's
// tooltips, the editors' and OBS's property descriptions all read it here.
// The module registers names, types and ranges but no descriptions, so this
// table is keyed by the registration's own name (checkboxes by their label).
#pragma once

#include <string_view>

namespace hostkit {

// The description of a registered parameter; empty when the name is unknown
// (a module newer than this table), so callers show the control without one.
std::string_view ParamDescription(std::string_view registeredName);

// The same for one choice of a popup ("Shape": "Doors", "Round", "Square").
std::string_view ChoiceDescription(std::string_view registeredName, std::string_view choice);

}  // namespace hostkit
