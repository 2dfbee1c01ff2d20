#pragma once

// Powers of a quantity that moves only a little from one sample to the next, stepped by a series
// instead of worked out afresh: the band engine keeps its costly pow calls off the chain of
// dependent operations that runs sample after sample.

#include "dsp/simd/DoubleMath.h"

#include <cstddef>

namespace simd
{
    /** The series of (1 + u)^a and (1 + u)^b: the coefficients of u^1 .. u^Order. */
    template <typename V, std::size_t Order, typename Coefficient = V>
    struct PowerSeries
    {
        Coefficient first[Order], second[Order];

        /** Coefficients of (1 + u)^e: e, e (e - 1) / 2, e (e - 1) (e - 2) / 6, ... */
        static SIMD_INLINE void binomial (V e, V (&c)[Order]) noexcept
        {
            c[0] = e;
            for (std::size_t k = 1; k < Order; ++k)
                c[k] = c[k - 1] * (e - (double) k) / (double) (k + 1);
        }

        /** The series for a = e and b = -e. */
        SIMD_INLINE void setExponent (V e) noexcept
        {
            binomial (e, first);
            binomial (-e, second);
        }

        static SIMD_INLINE V inEveryLane (V v) noexcept { return v; }
        static SIMD_INLINE V inEveryLane (double v) noexcept { return broadcast<V> (v); }

        /** 1 + c1 u + c2 u^2 + ..., by Horner's scheme. */
        static SIMD_INLINE V evaluate (V u, const Coefficient (&c)[Order]) noexcept
        {
            V sum = inEveryLane (c[Order - 1]);
            for (std::size_t k = Order - 1; k-- > 0;)
                sum = c[k] + u * sum;
            return 1.0 + u * sum;
        }
    };

    /** x^a and x^b for a quantity x that moves only a little from one sample to the next. After one
        exact evaluation, each sample scales the previous powers by (x / x_prev)^a = (1 + u)^a (and the
        same for b) from their series (PowerSeries); where a lane's step is too large the exact powers
        are taken again, lane by lane, so that no band's result depends on its neighbours. Keeps the
        costly pow out of the recursion's chain of dependent operations. (The series live apart:
        this small state then stays in registers.) */
    template <typename V>
    struct SteppedPowers
    {
        V first = broadcast<V> (1.0), second = broadcast<V> (1.0);
        bool valid = false;

        /** The powers one sample on by the series, and which lanes may keep them. */
        template <typename Mask>
        struct Step
        {
            V first, second;
            Mask keep;         // lanes whose step the series covers
            bool allKept;      // every lane: no exact power needed
        };

        /** u = x / x_prev - 1; `small` marks the lanes whose step the series covers. */
        template <typename Mask, std::size_t Order, typename Coefficient>
        SIMD_INLINE Step<Mask> step (V u, Mask small, const PowerSeries<V, Order, Coefficient>& series) const noexcept
        {
            using Series = PowerSeries<V, Order, Coefficient>;
            return { first * Series::evaluate (u, series.first), second * Series::evaluate (u, series.second),
                     valid ? small : (small & ~small), valid && allTrue (small) };
        }

        /** Takes a step in which every lane kept its stepped powers. */
        template <typename Mask>
        SIMD_INLINE void take (const Step<Mask>& s) noexcept
        {
            first = s.first;
            second = s.second;
        }

        /** Takes a step, with the exact powers in the lanes that could not keep the stepped ones. */
        template <typename Mask>
        SIMD_INLINE void take (const Step<Mask>& s, V exactFirst, V exactSecond) noexcept
        {
            first = select (s.keep, s.first, exactFirst);
            second = select (s.keep, s.second, exactSecond);
            valid = true;
        }
    };
    /** y^-0.8 for the flux release, y = max(release envelope, 0.001), sample after sample. The
        envelope glides by at most a few parts in a thousand per sample between analyses, so y^-0.8
        and 1 / y follow by their series to u^6 (exact to well below a unit in the last place while
        |u| <= 2^-8); a jump (an analysis, the 0.001 floor) takes the exact values. */
    template <typename V>
    struct SteppedReleasePower
    {
        SteppedPowers<V> powers;
        static constexpr PowerSeries<V, 6, double> series { { -0.8, 0.72, -0.672, 0.6384, -0.612864, 0.5924352 },
                                                            { -1.0, 1.0, -1.0, 1.0, -1.0, 1.0 } };
        V previous = broadcast<V> (1.0);

        SIMD_INLINE V next (V releaseEnv) noexcept
        {
            const V y = vmax (releaseEnv, broadcast<V> (0.001));
            const V u = (y - previous) * powers.second;
            const auto step = powers.step (u, vabs (u) <= broadcast<V> (1.0 / 256.0), series);
            if (step.allKept)
                powers.take (step);
            else
                powers.take (step, vpow (y, broadcast<V> (-0.8)), 1.0 / y);

            previous = y;
            return powers.first;
        }
    };
} // namespace simd
