/*
 * Turns a pass over a frame into one pool task per band, each looking up its own row range by band
 * number.
 */
#include "hostkit/bands.h"

namespace hostkit {

void ForRowBands(standin::ThreadPool& pool, int32_t width, int32_t rows,
                 const std::function<void(int32_t firstRow, int32_t endRow)>& body) {
    // An empty picture returns before anything is cut, so the body is never called.
    if (rows <= 0 || width <= 0) return;
    const standin::RowBands bands = standin::CutIntoBands(width, 0, rows);
    pool.Run(bands.count(), [&](size_t band) {
        body(static_cast<int32_t>(bands.BandFirst(band)), static_cast<int32_t>(bands.BandEnd(band)));
    });
}

}  // namespace hostkit
