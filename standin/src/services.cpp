// The table of the honest utility services (services.h says where each lives).
#include "services.h"

#include <limits>

namespace standin::detail {

const UtilityServices& HonestUtilities() {
    // Entries are matched by position, so their order must follow UtilityServices; HostCos,
    // HostSin and HostSqrt share a signature, and swapping them would still compile.
    static const UtilityServices table{
        IteratePixels8, IteratePixels16, SampleSubpixel8, SampleSubpixel16, SampleArea8, SampleArea16,
        CopyWorld,      FillWorld,       HostCos,         HostSin,          HostSqrt,    HostFormat,
        HostCopyString,
    };
    return table;
}

}  // namespace standin::detail

namespace standin {

size_t RenderHostBytes(int32_t width, int32_t height, Depth, int32_t quality) {
    constexpr size_t kMax = std::numeric_limits<size_t>::max();
    const size_t iteration = detail::IterationBytes(width, height);
    if (quality == 0) return iteration;
    const size_t table = detail::AreaTable::StorageBytes(width, height);
    // Tests the room left before adding, because size_t would wrap to a small total: with
    // iteration at kMax - 10 and table at 20, 20 > 10 yields kMax.
    return table > kMax - iteration ? kMax : table + iteration;
}

}  // namespace standin
