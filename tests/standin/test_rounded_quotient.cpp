// The samplers divide through a double-precision reciprocal and one integer
// correction; against plain integer division, at the magnitudes the
// samplers reach and where the estimate is closest to going wrong (exact
// multiples and halves of the divisor, just below and above).
#include "services.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace standin::detail {
namespace {

struct Lcg64 {
    uint64_t state;
    uint64_t Next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return state ^ (state >> 29);
    }
};

template <class Sum>
Sum Expected(Sum n, Sum d) {
    return (n + d / 2) / d;
}

// Divisors of up to `dBits` bits, quotients up to `qMax`, numerators near
// the edges k x d - d / 2 + {-1, 0, 1} where rounding changes.
template <class Sum>
void Compare(int dBits, uint64_t qMax, uint64_t seed) {
    Lcg64 rng{seed};
    for (int i = 0; i < 200000; ++i) {
        Sum d = Sum{rng.Next()};
        if constexpr (sizeof(Sum) > 8) d = (d << 64) | rng.Next();
        d >>= (8 * sizeof(Sum) - static_cast<unsigned>(dBits)) + static_cast<unsigned>(rng.Next() % static_cast<uint64_t>(dBits));
        if (d == 0) d = 1;
        const Sum q = Sum{rng.Next() % (qMax + 1)};
        Sum n = q * d;
        switch (i % 5) {
            case 0: n -= n >= d / 2 ? d / 2 : n; break;  // the halfway point below q
            case 1: n -= n >= d / 2 + 1 ? d / 2 + 1 : n; break;  // just below it
            case 2: n += d / 2 > 0 ? d / 2 - 1 : 0; break;
            case 3: break;                               // exact multiple
            default: n += Sum{rng.Next()} % d; break;   // anywhere
        }
        const uint64_t got = RoundedQuotient(n, d, 1.0 / ToDouble(d));
        ASSERT_EQ(Sum{got}, Expected(n, d)) << "n " << static_cast<double>(n) << " d " << static_cast<double>(d);
    }
}

TEST(RoundedQuotient, MatchesIntegerDivision64) {
    // Subpixel sums: alpha below 2^47 (16-bit), quotients below 2^16.
    Compare<uint64_t>(47, 65535, 1);
    // 8-bit area sums: alpha sums below 2^57, quotients below 2^8.
    Compare<uint64_t>(57, 255, 2);
    // The smallest divisors.
    Compare<uint64_t>(4, 65535, 3);
}

TEST(RoundedQuotient, MatchesIntegerDivisionWide) {
    // 16-bit and big-box area sums: divisors up to 2^81, quotients below 2^16.
    Compare<Wide>(81, 65535, 4);
    Compare<Wide>(66, 32768, 5);
    Compare<Wide>(20, 65535, 6);
}

}  // namespace
}  // namespace standin::detail
