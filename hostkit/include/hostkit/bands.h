// Per-pixel passes of a host over a whole frame (format conversions, the
// composite over the second picture or a colour) run in bands of rows on the
// host's thread pool, cut as the host's own pixel iteration cuts them
// (standin::CutIntoBands: whole rows, at least standin::kPixelsPerBand
// pixels a band, in row order).
#pragma once

#include <standin/host.h>

#include <cstdint>
#include <functional>

namespace hostkit {

// Calls body(firstRow, endRow) for the bands of rows [0, rows) of a picture
// `width` pixels wide, on the pool's threads and the calling one; returns
// when all are done. Bands never overlap, so a body that writes only its own
// rows needs no locking. Runs inline when the pool has one thread or is busy
// with another Run (a pass started from inside a pool task, or from a second
// thread while a render holds the pool): the results never depend on where
// a band runs. The first exception a band throws is rethrown here once no
// band runs any more; bands not started by then may be left out, so a pass
// that throws leaves its rows partly written.
void ForRowBands(standin::ThreadPool& pool, int32_t width, int32_t rows,
                 const std::function<void(int32_t firstRow, int32_t endRow)>& body);

// The same, on the pool of a host (standin::Host::pool()).
inline void ForRowBands(standin::Host& host, int32_t width, int32_t rows,
                        const std::function<void(int32_t firstRow, int32_t endRow)>& body) {
    ForRowBands(host.pool(), width, rows, body);
}

}  // namespace hostkit
