/*
 * Holds ToolError's out-of-line destructor, which makes its vtable land here.
 */
#include "common/error.h"

namespace raycurtain {

ToolError::~ToolError() = default;

}  // namespace raycurtain
