// Carries the property list in the module file's ".pipl" section, where a
// host reads it from the file without loading the module. The module code
// never reads it; `used` keeps the otherwise unreferenced bytes in the file,
// and const places them in a read-only section.
#include "property_list.h"

namespace zt {
namespace {

[[gnu::section(".pipl"), gnu::used]] constexpr PropertyList kPropertyListSection = BuildPropertyList();

}  // namespace
}  // namespace zt
