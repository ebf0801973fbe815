// Area sampling: box averages through summed-area tables built once per
// source and render, in bands that threads sum together.
#include "services.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace standin::detail {

namespace {

__extension__ typedef unsigned __int128 Wide;  // weighted area sums exceed 64 bits

// Every speed-up below has its plain form beside it, taken when Plain is set
// (Host::UsePlainPaths): the same results, compared by the tests and timed
// against the fast form by the paired benchmark.

// Rounded quotient of weighted sums; 64-bit division whenever the operands
// fit, which is nearly every area sample.
template <bool Plain>
inline uint64_t DivideRounded(Wide numerator, Wide denominator) {
    const Wide n = numerator + denominator / 2;
    if ((denominator >> 64) == 0) {
        const auto d = static_cast<uint64_t>(denominator);
        const auto high = static_cast<uint64_t>(n >> 64);
        if (high == 0) return static_cast<uint64_t>(n) / d;
#if defined(__x86_64__)
        // A quotient that fits 64 bits (16-bit colour sums over their alpha
        // sum) is one hardware division of the 128-bit numerator.
        if (!Plain && high < d) {
            uint64_t quotient = 0, remainder = 0;
            __asm__("divq %4"
                    : "=a"(quotient), "=d"(remainder)
                    : "a"(static_cast<uint64_t>(n)), "d"(high), "rm"(d)
                    : "cc");
            return quotient;
        }
#endif
    }
    return static_cast<uint64_t>(n / denominator);
}

// The same from 64-bit sums, for callers whose sums plus half the divisor
// stay below 2^64.
template <bool Plain>
inline uint64_t DivideRounded(uint64_t numerator, uint64_t denominator) {
    return (numerator + denominator / 2) / denominator;
}

template <bool Plain, class Sum, class P>
void StoreWeighted(Sum alphaSum, Sum alphaDen, const Sum colour[3], P* result) {
    const uint64_t alpha = DivideRounded<Plain>(alphaSum, alphaDen);
    if (alphaSum == 0) {
        StorePixel(result, alpha, 0, 0, 0);
        return;
    }
    StorePixel(result, alpha, DivideRounded<Plain>(colour[0], alphaSum), DivideRounded<Plain>(colour[1], alphaSum),
               DivideRounded<Plain>(colour[2], alphaSum));
}

// One axis of an area box, clipped to [0, n): three runs of pixels (partial,
// whole, partial) between four lattice points of the table, each with its
// coverage in 1/65536 of a pixel. A run that is not there repeats a point
// and weighs 0, so every box reads the same sixteen table entries.
struct BoxAxis {
    int64_t at[4];
    uint64_t weight[3];
    uint64_t span;  // the unclipped width the average divides by
    bool empty;     // nothing of the box lies inside

    // The lattice points come in two pairs of neighbours, (at0, at0 + 1) and
    // (at2, at2 + 1). A box of one run has no second pair (its weights there
    // are 0): it names the first pair again rather than a point past the
    // table.
    int64_t SecondPair() const { return weight[2] != 0 ? at[2] : at[0]; }
};

inline BoxAxis MakeAxis(int64_t centre, int64_t radius, int32_t n) {
    // Every field is set on every way out, none twice: this is a tenth of a
    // sample.
    BoxAxis a;
    // Shift by half a pixel so that pixel i covers [i, i + 1) x 65536.
    int64_t lo = centre - radius + 32768;
    int64_t hi = centre + radius + 32768;
    if (hi == lo) {
        // A box of no width takes the pixel it lies in, with weight 1.
        a.span = 1;
        hi = lo + 1;
    } else {
        a.span = static_cast<uint64_t>(hi - lo);
    }
    lo = std::max<int64_t>(lo, 0);
    hi = std::min<int64_t>(hi, int64_t{n} * 65536);
    if (lo >= hi) {
        a.empty = true;
        a.at[0] = a.at[1] = a.at[2] = a.at[3] = 0;
        a.weight[0] = a.weight[1] = a.weight[2] = 0;
        return a;
    }
    a.empty = false;
    const int64_t first = lo >> 16;
    const int64_t last = (hi - 1) >> 16;  // the last pixel touched
    if (first == last) {
        a.at[0] = first;
        a.at[1] = a.at[2] = a.at[3] = first + 1;
        a.weight[0] = static_cast<uint64_t>(hi - lo);
        a.weight[1] = a.weight[2] = 0;
        return a;
    }
    a.at[0] = first;
    a.at[1] = first + 1;
    a.at[2] = last;
    a.at[3] = last + 1;
    a.weight[0] = static_cast<uint64_t>((first + 1) * 65536 - lo);
    a.weight[1] = last > first + 1 ? 65536 : 0;
    a.weight[2] = static_cast<uint64_t>(hi - last * 65536);
    return a;
}

// The weighted box sum from the table, exact in the ring of Acc integers.
// Folding a table row with the x coefficients gives 65536 x the box's x
// coverage of every row above it (G). Rows in later bands add the folded
// last rows of the bands before. The differences of G between the y lattice
// rows are the true, non-negative sums of the rows between, so wrapping on
// the way changes nothing as long as those differences fit in Acc and the
// result in Final (the caller picks both).
template <class Acc, class Final>
void BoxSums(AreaTable& table, const BoxAxis& xs, const BoxAxis& ys, Final sums[4]) {
    // sum_i w_i (S[at_i+1] - S[at_i]) as one sum over the four lattice
    // columns; negative coefficients wrap.
    const Acc c0 = Acc{0} - Acc{xs.weight[0]};
    const Acc c1 = Acc{xs.weight[0]} - Acc{xs.weight[1]};
    const Acc c2 = Acc{xs.weight[1]} - Acc{xs.weight[2]};
    const Acc c3 = Acc{xs.weight[2]};
    const int64_t second = xs.SecondPair();
    const auto fold = [&](const uint64_t* band, int64_t localRow, Acc out[4]) {
        const uint64_t* e0 = table.Entry(band, xs.at[0], localRow);
        const uint64_t* e2 = table.Entry(band, second, localRow);
        for (size_t k = 0; k < 4; ++k)
            out[k] += c0 * Acc{e0[k]} + c1 * Acc{e0[4 + k]} + c2 * Acc{e2[k]} + c3 * Acc{e2[4 + k]};
    };
    Acc g[4][4];
    Acc base[4] = {0, 0, 0, 0};  // folded full bands from the first row's band up to `band`
    int64_t band = AreaTable::BandOf(ys.at[0]);
    const uint64_t* rows = table.Band(band);
    for (int r = 0; r < 4; ++r) {
        const int64_t row = ys.at[r];
        if (r > 0 && row == ys.at[r - 1]) {
            for (int k = 0; k < 4; ++k) g[r][k] = g[r - 1][k];
            continue;
        }
        const int64_t rowBand = AreaTable::BandOf(row);
        while (band < rowBand) {
            if (!rows) rows = table.Band(band);
            fold(rows, AreaTable::kBandRows, base);
            ++band;
            rows = nullptr;
        }
        for (int k = 0; k < 4; ++k) g[r][k] = base[k];
        const int64_t local = row - band * AreaTable::kBandRows;
        if (local != 0) {
            if (!rows) rows = table.Band(band);
            fold(rows, local, g[r]);
        }
    }
    for (int j = 0; j < 3; ++j) {
        const Final wy{ys.weight[j]};
        for (int k = 0; k < 4; ++k) sums[k] += wy * Final{g[j + 1][k] - g[j][k]};
    }
}

#if defined(__SSE2__)
// The box within one band, two channels to a register: (alpha, red) and
// (green, blue) as 64-bit lanes. Every step is the same integer arithmetic
// as BoxSums, mod 2^64, and exact for a box of at most 2^16 pixels:
//   - 8 bit: rectangle sums stay below 2^32, so their low halves multiply
//     exactly by the x weights; the x-weighted run sums are split in halves
//     for the y weights, and the whole sum stays below 2^64.
//   - 16 bit: rectangle sums stay below 2^48 and the x-weighted ones below
//     2^64 (65536 x 2^16 pixels x (2^16 - 1)^2), so the x weights multiply
//     whole lanes; the y weights take the sums beyond 64 bits, in Wide.
// The middle runs weigh 65536 or nothing, so their weights are shifts. The
// partial runs are one pixel wide: a rectangle of a partial column and a
// partial row is one pixel (below 2^32 in 16 bit too), whose low half
// multiplies exactly; a run that weighs 0 gives 0 whatever its lanes hold.
// Returns false, having done nothing, for a box that crosses a band edge.
template <bool Deep, class Final>
bool BoxSumsInBand(AreaTable& table, const BoxAxis& xs, const BoxAxis& ys, Final sums[4]) {
    const int64_t band = AreaTable::BandOf(ys.at[0]);
    const int64_t top = band * AreaTable::kBandRows;
    if (ys.at[3] - top > AreaTable::kBandRows) return false;
    const uint64_t* rows = table.Band(band);
    const int64_t second = xs.SecondPair();
    // Column differences of one table row: the three runs, two registers each.
    struct Diffs {
        __m128i lo[3];
        __m128i hi[3];
    };
    const auto diffs = [&](int64_t row) {
        const auto* n = reinterpret_cast<const __m128i*>(table.Entry(rows, xs.at[0], row - top));
        const auto* f = reinterpret_cast<const __m128i*>(table.Entry(rows, second, row - top));
        const __m128i n0lo = _mm_loadu_si128(n), n0hi = _mm_loadu_si128(n + 1);
        const __m128i n1lo = _mm_loadu_si128(n + 2), n1hi = _mm_loadu_si128(n + 3);
        const __m128i f0lo = _mm_loadu_si128(f), f0hi = _mm_loadu_si128(f + 1);
        const __m128i f1lo = _mm_loadu_si128(f + 2), f1hi = _mm_loadu_si128(f + 3);
        return Diffs{{_mm_sub_epi64(n1lo, n0lo), _mm_sub_epi64(f0lo, n1lo), _mm_sub_epi64(f1lo, f0lo)},
                     {_mm_sub_epi64(n1hi, n0hi), _mm_sub_epi64(f0hi, n1hi), _mm_sub_epi64(f1hi, f0hi)}};
    };
    const __m128i wx[3] = {_mm_set1_epi64x(static_cast<int64_t>(xs.weight[0])),
                           _mm_set1_epi64x(static_cast<int64_t>(xs.weight[1])),
                           _mm_set1_epi64x(static_cast<int64_t>(xs.weight[2]))};
    const __m128i low32 = _mm_set1_epi64x(0xFFFFFFFF);
    // w x t for 64-bit lanes t and a weight below 2^32, mod 2^64.
    const auto scale = [&](__m128i t, __m128i w) {
        const __m128i lo = _mm_mul_epu32(_mm_and_si128(t, low32), w);
        const __m128i hi = _mm_mul_epu32(_mm_srli_epi64(t, 32), w);
        return _mm_add_epi64(lo, _mm_slli_epi64(hi, 32));
    };
    const __m128i middle = xs.weight[1] != 0 ? _mm_set1_epi64x(-1) : _mm_setzero_si128();
    // wx[i] x the rectangle of x run i and y run j.
    const auto weigh = [&](__m128i rect, int i, int j) {
        if constexpr (Deep) {
            if (i == 1) return _mm_and_si128(_mm_slli_epi64(rect, 16), middle);
            if (j != 1) return _mm_mul_epu32(rect, wx[i]);
            return scale(rect, wx[i]);
        } else {
            (void)j;
            return _mm_mul_epu32(rect, wx[i]);
        }
    };
    __m128i accLo = _mm_setzero_si128();
    __m128i accHi = _mm_setzero_si128();
    Wide wide[4] = {0, 0, 0, 0};
    Diffs above = diffs(ys.at[0]);
    // Unrolled, so that the run indices in weigh are constants.
#pragma GCC unroll 3
    for (int j = 0; j < 3; ++j) {
        if (ys.weight[j] == 0) continue;
        const Diffs below = ys.at[j + 1] == ys.at[j] ? above : diffs(ys.at[j + 1]);
        __m128i runLo = _mm_setzero_si128();
        __m128i runHi = _mm_setzero_si128();
#pragma GCC unroll 3
        for (int i = 0; i < 3; ++i) {
            runLo = _mm_add_epi64(runLo, weigh(_mm_sub_epi64(below.lo[i], above.lo[i]), i, j));
            runHi = _mm_add_epi64(runHi, weigh(_mm_sub_epi64(below.hi[i], above.hi[i]), i, j));
        }
        if constexpr (Deep) {
            uint64_t run[4];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(run), runLo);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(run + 2), runHi);
            for (int k = 0; k < 4; ++k) wide[k] += j == 1 ? Wide{run[k]} << 16 : Wide{ys.weight[j]} * run[k];
        } else if (j == 1) {
            accLo = _mm_add_epi64(accLo, _mm_slli_epi64(runLo, 16));
            accHi = _mm_add_epi64(accHi, _mm_slli_epi64(runHi, 16));
        } else {
            const __m128i wy = _mm_set1_epi64x(static_cast<int64_t>(ys.weight[j]));
            accLo = _mm_add_epi64(accLo, scale(runLo, wy));
            accHi = _mm_add_epi64(accHi, scale(runHi, wy));
        }
        above = below;
    }
    if constexpr (Deep) {
        for (int k = 0; k < 4; ++k) sums[k] = wide[k];
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums), accLo);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sums + 2), accHi);
    }
    return true;
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define ZT_AREA_AVX2 1
// w x t for 64-bit lanes t and a weight below 2^32, mod 2^64.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i ScaleAvx2(__m256i t, __m256i w, __m256i low32) {
    const __m256i lo = _mm256_mul_epu32(_mm256_and_si256(t, low32), w);
    const __m256i hi = _mm256_mul_epu32(_mm256_srli_epi64(t, 32), w);
    return _mm256_add_epi64(lo, _mm256_slli_epi64(hi, 32));
}

// The same box as BoxSumsInBand, a whole table entry (four channels) to a
// register and three-operand instructions: the same integer steps mod 2^64,
// half the instructions, and no register copies. Taken where the processor
// has AVX2 (kHasAvx2); the SSE2 form stays for the others.
template <bool Deep, class Final>
[[gnu::target("avx2")]] bool BoxSumsInBandAvx2(AreaTable& table, const BoxAxis& xs, const BoxAxis& ys,
                                               Final sums[4]) {
    const int64_t band = AreaTable::BandOf(ys.at[0]);
    const int64_t top = band * AreaTable::kBandRows;
    if (ys.at[3] - top > AreaTable::kBandRows) return false;
    const uint64_t* rows = table.Band(band);
    const int64_t second = xs.SecondPair();
    const __m256i wx0 = _mm256_set1_epi64x(static_cast<int64_t>(xs.weight[0]));
    const __m256i wx2 = _mm256_set1_epi64x(static_cast<int64_t>(xs.weight[2]));
    const __m256i middle = xs.weight[1] != 0 ? _mm256_set1_epi64x(-1) : _mm256_setzero_si256();
    // Column differences of one table row: the three x runs.
    __m256i d0, d1, d2;
    {
        const auto* n = reinterpret_cast<const __m256i*>(table.Entry(rows, xs.at[0], ys.at[0] - top));
        const auto* f = reinterpret_cast<const __m256i*>(table.Entry(rows, second, ys.at[0] - top));
        const __m256i e1 = _mm256_loadu_si256(n + 1), e2 = _mm256_loadu_si256(f);
        d0 = _mm256_sub_epi64(e1, _mm256_loadu_si256(n));
        d1 = _mm256_sub_epi64(e2, e1);
        d2 = _mm256_sub_epi64(_mm256_loadu_si256(f + 1), e2);
    }
    const __m256i low32 = _mm256_set1_epi64x(0xFFFFFFFF);
    __m256i acc = _mm256_setzero_si256();
    Wide wide[4] = {0, 0, 0, 0};
#pragma GCC unroll 3
    for (int j = 0; j < 3; ++j) {
        if (ys.weight[j] == 0) continue;
        __m256i b0 = d0, b1 = d1, b2 = d2;
        if (ys.at[j + 1] != ys.at[j]) {
            const auto* n = reinterpret_cast<const __m256i*>(table.Entry(rows, xs.at[0], ys.at[j + 1] - top));
            const auto* f = reinterpret_cast<const __m256i*>(table.Entry(rows, second, ys.at[j + 1] - top));
            const __m256i e1 = _mm256_loadu_si256(n + 1), e2 = _mm256_loadu_si256(f);
            b0 = _mm256_sub_epi64(e1, _mm256_loadu_si256(n));
            b1 = _mm256_sub_epi64(e2, e1);
            b2 = _mm256_sub_epi64(_mm256_loadu_si256(f + 1), e2);
        }
        // The rectangles of y run j and the three x runs, weighed by x; the
        // middle run weighs 65536 or nothing.
        const __m256i r0 = _mm256_sub_epi64(b0, d0), r1 = _mm256_sub_epi64(b1, d1), r2 = _mm256_sub_epi64(b2, d2);
        __m256i run;
        if (Deep && j == 1) {
            // 16 bit, a partial column over the middle rows: up to 2^48, so
            // both halves are weighed.
            run = _mm256_add_epi64(ScaleAvx2(r0, wx0, low32), ScaleAvx2(r2, wx2, low32));
        } else {
            run = _mm256_add_epi64(_mm256_mul_epu32(r0, wx0), _mm256_mul_epu32(r2, wx2));
        }
        run = _mm256_add_epi64(run, _mm256_and_si256(_mm256_slli_epi64(r1, 16), middle));
        if constexpr (Deep) {
            alignas(32) uint64_t part[4];
            _mm256_store_si256(reinterpret_cast<__m256i*>(part), run);
            for (int k = 0; k < 4; ++k) wide[k] += j == 1 ? Wide{part[k]} << 16 : Wide{ys.weight[j]} * part[k];
        } else if (j == 1) {
            acc = _mm256_add_epi64(acc, _mm256_slli_epi64(run, 16));
        } else {
            acc = _mm256_add_epi64(acc, ScaleAvx2(run, _mm256_set1_epi64x(static_cast<int64_t>(ys.weight[j])), low32));
        }
        d0 = b0;
        d1 = b1;
        d2 = b2;
    }
    if constexpr (Deep) {
        for (int k = 0; k < 4; ++k) sums[k] = wide[k];
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums), acc);
    }
    return true;
}

// Read once, when the library loads.
const bool kHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();
#endif

// Which forms of the speed-ups a sample takes: none (the plain form), SSE2
// ones, or AVX2 ones (only in code compiled for AVX2, SampleAreaAvx2).
enum class Path { Plain, Sse2, Avx2 };

// The box sums within one band by the fastest form the path allows; false,
// having done nothing, where none applies.
template <Path Use, bool Deep, class Final>
inline bool BoxSumsFast(AreaTable& table, const BoxAxis& xs, const BoxAxis& ys, Final sums[4]) {
    if constexpr (Use == Path::Plain) {
        return false;
    } else {
#if defined(ZT_AREA_AVX2)
        if constexpr (Use == Path::Avx2) return BoxSumsInBandAvx2<Deep>(table, xs, ys, sums);
#endif
#if defined(__SSE2__)
        return BoxSumsInBand<Deep>(table, xs, ys, sums);
#else
        (void)table, (void)xs, (void)ys, (void)sums;
        return false;
#endif
    }
}

template <class P, Path Use>
[[gnu::always_inline]] inline HostErr SampleAreaWith(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params, P* result) noexcept {
    constexpr bool Plain = Use == Path::Plain;
    if (!params || !result) return HostErrBadArgument;
    const FrameStorage* source = StorageOf(params->source, DepthOf<P>());
    if (!source) return HostErrBadArgument;
    const BoxAxis xs = MakeAxis(x, std::abs(int64_t{params->xRadius}), source->width);
    const BoxAxis ys = MakeAxis(y, std::abs(int64_t{params->yRadius}), source->height);
    Wide sums[4] = {0, 0, 0, 0};
    if (!xs.empty && !ys.empty) {
        try {
            AreaTable* table = nullptr;
            std::unique_ptr<AreaTable> own;
            Effect::Impl* instance = EffectOf(effect);
            AreaCache* cache = instance ? instance->areaCache.load(std::memory_order_acquire) : nullptr;
            if (!cache) cache = IterationAreaCache();
            if (cache) {
                table = cache->Get(*source);
            } else {
                // Outside an iteration nothing guarantees that the source
                // stays unchanged between calls, so the table is for this call.
                own = std::make_unique<AreaTable>(*source);
                own->Restart(*source, 1, 0);
                table = own.get();
            }
            // 64-bit sums whenever they provably fit: a box of at most 2^16
            // pixels keeps 65536 x its coverage x alpha x colour below 2^64
            // (and, 8-bit, its 2^32-scaled sums too).
            const auto pixels = static_cast<uint64_t>(xs.at[3] - xs.at[0]) * static_cast<uint64_t>(ys.at[3] - ys.at[0]);
            if (pixels > 65536) {
                BoxSums<Wide, Wide>(*table, xs, ys, sums);
            } else if constexpr (std::is_same_v<P, Pixel8>) {
                uint64_t narrow[4] = {0, 0, 0, 0};
                if (!BoxSumsFast<Use, false>(*table, xs, ys, narrow))
                    BoxSums<uint64_t, uint64_t>(*table, xs, ys, narrow);
                // 64-bit divisions too: for a box of at most 2^16 pixels the
                // alpha sum stays below 2^57 and a colour sum plus half the
                // alpha sum below 2^64; only the divisor can overflow.
                uint64_t den = 0;
                if (!__builtin_mul_overflow(xs.span, ys.span, &den)) {
                    StoreWeighted<Plain>(narrow[0], den, narrow + 1, result);
                    return HostErrNone;
                }
                for (int k = 0; k < 4; ++k) sums[k] = narrow[k];
            } else {
                if (!BoxSumsFast<Use, true>(*table, xs, ys, sums))
                    BoxSums<uint64_t, Wide>(*table, xs, ys, sums);
            }
        } catch (const std::bad_alloc&) {
            return HostErrNoMemory;
        }
    }
    StoreWeighted<Plain>(sums[0], Wide{xs.span} * ys.span, sums + 1, result);
    return HostErrNone;
}

#if defined(ZT_AREA_AVX2)
// The whole sample compiled for AVX2, so that the steps around the box may
// use the wider forms too. Flattened: GCC inlines an AVX2 function only
// into one compiled for AVX2 itself, which the templates between them are
// not, so the box is inlined here, into the sample, with everything else.
template <class P>
[[gnu::target("avx2"), gnu::noinline, gnu::flatten]] HostErr SampleAreaAvx2(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params,
                                               P* result) noexcept {
    return SampleAreaWith<P, Path::Avx2>(effect, x, y, params, result);
}
#endif

template <class P, Path Use>
[[gnu::noinline]] HostErr SampleAreaBy(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params,
                                       P* result) noexcept {
    return SampleAreaWith<P, Use>(effect, x, y, params, result);
}

// Picks the form, then jumps to it: every form is a function of its own.
template <class P>
HostErr SampleArea(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params, P* result) noexcept {
    const Effect::Impl* instance = EffectOf(effect);
    if (instance && instance->self.host->plainPaths.load(std::memory_order_relaxed)) [[unlikely]]
        return SampleAreaBy<P, Path::Plain>(effect, x, y, params, result);
#if defined(ZT_AREA_AVX2)
    if (kHasAvx2) return SampleAreaAvx2(effect, x, y, params, result);
#endif
    return SampleAreaBy<P, Path::Sse2>(effect, x, y, params, result);
}

}  // namespace

HostErr SampleArea8(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params, Pixel8* result) {
    return SampleArea(effect, x, y, params, result);
}
HostErr SampleArea16(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params, Pixel16* result) {
    return SampleArea(effect, x, y, params, result);
}
HostErr SampleAreaPlain8(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params, Pixel8* result) {
    return SampleAreaBy<Pixel8, Path::Plain>(effect, x, y, params, result);
}
HostErr SampleAreaPlain16(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params, Pixel16* result) {
    return SampleAreaBy<Pixel16, Path::Plain>(effect, x, y, params, result);
}
HostErr SampleAreaSse2_8(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params, Pixel8* result) {
    return SampleAreaBy<Pixel8, Path::Sse2>(effect, x, y, params, result);
}
HostErr SampleAreaSse2_16(EffectRef effect, Fixed x, Fixed y, const SamplingParams* params, Pixel16* result) {
    return SampleAreaBy<Pixel16, Path::Sse2>(effect, x, y, params, result);
}

// ---- Area tables -----------------------------------------------------------

namespace {

// The table's shape: entries per band and bands; false when the sums would
// not fit in size_t bytes.
bool TableShape(int32_t width, int32_t height, size_t& bandEntries, size_t& bands) {
    const size_t w = static_cast<size_t>(std::max(width, 0)) + 1;
    const size_t rows = static_cast<size_t>(AreaTable::kBandRows) + 1;
    if (w > std::numeric_limits<size_t>::max() / 4 / sizeof(uint64_t) / rows) return false;
    bandEntries = rows * w * 4;
    bands = static_cast<size_t>(AreaTable::BandOf(std::max(height, 0) + int64_t{AreaTable::kBandRows} - 1));
    return bands == 0 || bandEntries <= std::numeric_limits<size_t>::max() / sizeof(uint64_t) / bands;
}

}  // namespace

AreaTable::AreaTable(const FrameStorage& source)
    : source_(&source), width_(source.width), height_(source.height), depth_(source.depth) {
    size_t bands = 0;
    if (!TableShape(width_, height_, bandEntries_, bands)) throw std::bad_alloc();
    const size_t entries = bandEntries_ * bands;
    sums_.reset(new uint64_t[entries]);
    bands_ = std::make_unique<BandState[]>(bands);
}

size_t AreaTable::StorageBytes(int32_t width, int32_t height) {
    size_t bandEntries = 0, bands = 0;
    if (!TableShape(width, height, bandEntries, bands)) return std::numeric_limits<size_t>::max();
    const size_t sums = bandEntries * bands * sizeof(uint64_t);
    const size_t states = bands * sizeof(BandState);
    return sums > std::numeric_limits<size_t>::max() - states ? std::numeric_limits<size_t>::max() : sums + states;
}

void AreaTable::Restart(const FrameStorage& source, uint64_t generation, uint64_t contents) {
    source_ = &source;
    generation_ = generation;
    contents_ = contents;
}

void AreaTable::TakeOver() {
    size_t bandEntries = 0, bands = 0;
    TableShape(width_, height_, bandEntries, bands);
    for (size_t b = 0; b < bands; ++b) {
        BandState& state = bands_[b];
        state.claimed.store(0, std::memory_order_relaxed);
        state.open.store(0, std::memory_order_relaxed);
        state.ready.store(0, std::memory_order_relaxed);
    }
    generation_ = 0;
    contents_ = 0;
    usedIn = 0;
    bandsSummed_.store(0, std::memory_order_relaxed);
}

void AreaTable::MarkReady(BandState& state) {
    bandsSummed_.fetch_add(1, std::memory_order_relaxed);
    state.ready.store(generation_, std::memory_order_release);
}

namespace {

// Pass 1, one row r of the band: the running sums along the row, into the
// table row r + 1, column 0 (the empty run) included.
template <class P>
void SumRow(const FrameStorage& source, uint64_t* band, int64_t top, int64_t r) {
    const auto w = static_cast<size_t>(source.width);
    const P* row = reinterpret_cast<const P*>(source.pixels) + static_cast<size_t>(top + r) * source.stride;
    uint64_t* here = band + static_cast<size_t>(r + 1) * (w + 1) * 4;
    for (size_t k = 0; k < 4; ++k) here[k] = 0;
    uint64_t run[4] = {0, 0, 0, 0};
    for (size_t x = 0; x < w; ++x) {
        const P& p = row[x];
        const uint64_t a = p.alpha;
        run[0] += a;
        run[1] += a * p.red;
        run[2] += a * p.green;
        run[3] += a * p.blue;
        for (size_t k = 0; k < 4; ++k) here[(x + 1) * 4 + k] = run[k];
    }
}

// Pass 2, table columns [first, last): each row adds the row above, so that
// row r holds the sums over rows [0, r) of the band.
void SumColumns(uint64_t* band, int32_t width, int64_t rows, int64_t first, int64_t last) {
    const size_t stride = (static_cast<size_t>(width) + 1) * 4;
    for (int64_t r = 2; r <= rows; ++r) {
        uint64_t* here = band + static_cast<size_t>(r) * stride;
        const uint64_t* above = here - stride;
        for (auto i = static_cast<size_t>(first) * 4; i < static_cast<size_t>(last) * 4; ++i) here[i] += above[i];
    }
}

}  // namespace

void AreaTable::Sum(int64_t band) {
    BandState& state = bands_[static_cast<size_t>(band)];
    if (state.claimed.exchange(generation_, std::memory_order_acq_rel) != generation_) {
        state.nextRow.store(0, std::memory_order_relaxed);
        state.rowsDone.store(0, std::memory_order_relaxed);
        state.nextColumns.store(0, std::memory_order_relaxed);
        state.columnsDone.store(0, std::memory_order_relaxed);
        state.open.store(generation_, std::memory_order_release);
    } else {
        WaitFor([&] { return state.open.load(std::memory_order_acquire) == generation_; });
    }
    Help(band, state);
    WaitFor([&] { return state.ready.load(std::memory_order_acquire) == generation_; });
}

// Takes pieces of the band until none is left: rows first, then, once every
// row is done, groups of columns. Whoever finishes the last piece marks the
// band ready.
void AreaTable::Help(int64_t band, BandState& state) {
    const int64_t top = band * kBandRows;
    const int64_t rows = std::min<int64_t>(kBandRows, height_ - top);
    const int64_t pieces = (int64_t{width_} + kColumnsPerPiece - 1) / kColumnsPerPiece;
    uint64_t* data = sums_.get() + static_cast<size_t>(band) * bandEntries_;
    for (int64_t r; (r = state.nextRow.fetch_add(1, std::memory_order_relaxed)) < rows;) {
        // Row 0 of the band, the empty run above its first row, stays zero
        // once written; the band is read only once it is ready, after this.
        if (r == 0 && !state.topZeroed) {
            std::fill_n(data, (static_cast<size_t>(width_) + 1) * 4, uint64_t{0});
            state.topZeroed = true;
        }
        if (depth_ == Depth::Bits16)
            SumRow<Pixel16>(*source_, data, top, r);
        else
            SumRow<Pixel8>(*source_, data, top, r);
        state.rowsDone.fetch_add(1, std::memory_order_acq_rel);
    }
    WaitFor([&] { return state.rowsDone.load(std::memory_order_acquire) >= rows; });
    if (pieces == 0) {
        MarkReady(state);
        return;
    }
    for (int64_t c; (c = state.nextColumns.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
        const int64_t first = 1 + c * kColumnsPerPiece;
        SumColumns(data, width_, rows, first, std::min<int64_t>(first + kColumnsPerPiece, int64_t{width_} + 1));
        if (state.columnsDone.fetch_add(1, std::memory_order_acq_rel) + 1 == pieces) MarkReady(state);
    }
}

void AreaCache::Begin(const FrameStorage* layer) {
    std::lock_guard lock(mutex_);
    ++generation_;
    layer_ = layer;
    layerContents_ = layer ? ContentsOf(*layer) : 0;
    last_.store(nullptr, std::memory_order_release);
}

AreaTable* AreaCache::Find(const FrameStorage& source) {
    std::lock_guard lock(mutex_);
    const bool isLayer = layer_ == &source;
    AreaTable* found = nullptr;
    for (const auto& t : tables_)
        if (t->usedIn == generation_ && t->Matches(source)) found = t.get();
    // The layer's sums from an earlier iteration or render, if its pixels
    // are still the ones they were summed from: kept as they are, bands
    // not yet summed are summed from the same pixels when needed.
    for (size_t i = 0; !found && isLayer && i < tables_.size(); ++i)
        if (tables_[i]->Matches(source) && tables_[i]->contents() == layerContents_) found = tables_[i].get();
    const auto oldest = [&](auto fits) {
        AreaTable* pick = nullptr;
        for (const auto& t : tables_)
            if (t->usedIn != generation_ && fits(*t) && (!pick || t->usedIn < pick->usedIn)) pick = t.get();
        return pick;
    };
    // A table of this iteration's sources is never retargeted; the one
    // least recently used of the others with the same shape lends its
    // storage.
    if (!found) {
        found = oldest([&](const AreaTable& t) { return t.SameShape(source); });
        if (found) found->Restart(source, generation_, isLayer ? layerContents_ : 0);
    }
    if (!found) {
        if (tables_.size() >= kMaxTables) {
            if (AreaTable* stale = oldest([](const AreaTable&) { return true; })) {
                retiredBands_ += stale->bandsSummed();
                std::erase_if(tables_, [&](const auto& t) { return t.get() == stale; });
            }
        }
        std::unique_ptr<AreaTable> spare = spares_ ? spares_->Take(source) : nullptr;
        tables_.push_back(spare ? std::move(spare) : std::make_unique<AreaTable>(source));
        found = tables_.back().get();
        found->Restart(source, generation_, isLayer ? layerContents_ : 0);
    }
    found->usedIn = generation_;
    last_.store(found, std::memory_order_release);
    return found;
}

AreaCache::~AreaCache() {
    if (!spares_ || tables_.empty()) return;
    // The table used last is the likeliest shape of the next instance's.
    auto latest = std::max_element(tables_.begin(), tables_.end(),
                                   [](const auto& a, const auto& b) { return a->usedIn < b->usedIn; });
    spares_->Keep(std::move(*latest));
}

void SpareTables::Keep(std::unique_ptr<AreaTable> table) {
    std::unique_ptr<AreaTable> dropped;  // freed outside the lock
    std::lock_guard lock(mutex_);
    dropped = std::move(spare_);
    spare_ = std::move(table);
}

std::unique_ptr<AreaTable> SpareTables::Take(const FrameStorage& source) {
    std::unique_ptr<AreaTable> taken;
    {
        std::lock_guard lock(mutex_);
        if (!spare_ || !spare_->SameShape(source)) return nullptr;
        taken = std::move(spare_);
    }
    taken->TakeOver();
    return taken;
}

uint64_t AreaCache::BandsSummed() {
    std::lock_guard lock(mutex_);
    uint64_t total = retiredBands_;
    for (const auto& t : tables_) total += t->bandsSummed();
    return total;
}

}  // namespace standin::detail
