// The band engine's own exp and log: accurate to a few units in the last place against the C
// library, the same bits in both vector representations, and sane at the edges.

#include "dsp/simd/DoubleMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
    using namespace simd;

    // 2^-52, the spacing of doubles just above 1, used as the relative error unit.
    constexpr double ulp = 2.220446049250313e-16;

    // Moves four lanes in and out of either vector form through memory, so both forms see the same
    // inputs.
    template <typename V>
    V fromLanes (const double (&lanes)[4]) { return load<V> (lanes); }

    template <typename V>
    double lane (V v, int i) { double out[4]; store (v, out); return out[i]; }

    /** Largest relative error of f against reference over n points spread geometrically or
        linearly over [lo, hi], and whether both representations agreed bit for bit throughout. */
    template <typename VectorFn, typename ReferenceFn>
    std::pair<double, bool> sweep (VectorFn f, ReferenceFn reference, double lo, double hi, bool geometric)
    {
        // Sweeps 20000 points, a multiple of 4, so every group is full; t runs from 0 to 1
        // inclusive, so both ends are sampled.
        double worst = 0.0;
        bool same = true;
        constexpr int n = 20000;

        for (int i = 0; i < n; i += 4)
        {
            double xs[4];
            for (int k = 0; k < 4; ++k)
            {
                const double t = (double) (i + k) / (n - 1);
                xs[k] = geometric ? lo * std::pow (hi / lo, t) : lo + (hi - lo) * t;
            }

            const Float64x2x2 narrow = f (fromLanes<Float64x2x2> (xs));
            const Float64x4 wide = f (fromLanes<Float64x4> (xs));

            for (int k = 0; k < 4; ++k)
            {
                const double expected = reference (xs[k]);
                const double got = lane (narrow, k), gotWide = lane (wide, k);
                // The 1e-300 floor keeps a zero reference from dividing by zero.
                worst = std::max (worst, std::abs (got - expected) / std::max (std::abs (expected), 1e-300));
                // `memcmp` compares bit patterns, so lanes must match exactly, including NaN
                // payloads and the sign of zero.
                same = same && std::memcmp (&got, &gotWide, sizeof (double)) == 0;
            }
        }

        return { worst, same };
    }
}

TEST (DoubleMath, ExpAndLogStayWithinAFewUlpsOfTheCLibrary)
{
    struct Case { const char* name; bool isExp; double lo, hi; bool geometric; };
    const Case cases[] = {
        { "exp, whole normal range", true, -708.0, 709.0, false },
        { "exp, small arguments", true, -1e-3, 1e-3, false },
        { "exp, gains and coefficients", true, -30.0, 8.0, false },
        { "log, detector levels", false, 1e-12, 1e3, true },
        { "log, near one", false, 0.999, 1.001, false },
        { "log, extremes", false, 1e-300, 1e300, true },
    };

    for (const auto& c : cases)
    {
        const auto [worst, same] = c.isExp
            ? sweep ([] (auto v) { return vexp (v); }, [] (double x) { return std::exp (x); }, c.lo, c.hi, c.geometric)
            : sweep ([] (auto v) { return vlog (v); }, [] (double x) { return std::log (x); }, c.lo, c.hi, c.geometric);

        // The bound is relative: four spacings of doubles near 1, scaled by the size of the
        // expected value.
        EXPECT_LT (worst, 4 * ulp) << c.name;
        EXPECT_TRUE (same) << c.name << ": the 128-bit and 256-bit forms differ";
    }
}

TEST (DoubleMath, EdgesGiveSafeAnswers)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    // Out-of-range exponents are clamped to [-708, 709], so results stay normal and finite; NaN
    // passes through.
    const Float64x2x2 e = vexp (fromLanes<Float64x2x2> ({ nan, -1e6, 1e6, 0.0 }));
    EXPECT_TRUE (std::isnan (lane (e, 0)));
    EXPECT_NEAR (lane (e, 1), std::exp (-708.0), std::exp (-708.0) * 1e-15);  // clamped, still a normal double
    EXPECT_NEAR (lane (e, 2), std::exp (709.0), std::exp (709.0) * 1e-15);
    EXPECT_EQ (lane (e, 3), 1.0);

    const Float64x2x2 l = vlog (fromLanes<Float64x2x2> ({ nan, -1.0, 0.0, inf }));
    EXPECT_TRUE (std::isnan (lane (l, 0)));
    EXPECT_TRUE (std::isnan (lane (l, 1)));
    // Zero is treated as the smallest normal double, so its log is finite, about -708.4, rather
    // than minus infinity.
    EXPECT_NEAR (lane (l, 2), std::log (std::numeric_limits<double>::min()), 1e-12);
    EXPECT_TRUE (std::isfinite (lane (l, 3)));
    // log(1) must come out as exactly 0, with no rounding residue.
    EXPECT_EQ (lane (vlog (fromLanes<Float64x2x2> ({ 1.0, 2.0, 0.5, 1.0 })), 0), 0.0);
}
