// The table of the honest utility services (services.h says where each lives).
#include "services.h"

namespace standin::detail {

const UtilityServices& HonestUtilities() {
    static const UtilityServices table{
        IteratePixels8, IteratePixels16, SampleSubpixel8, SampleSubpixel16, SampleArea8, SampleArea16,
        CopyWorld,      FillWorld,       HostCos,         HostSin,          HostSqrt,    HostFormat,
        HostCopyString,
    };
    return table;
}

}  // namespace standin::detail
