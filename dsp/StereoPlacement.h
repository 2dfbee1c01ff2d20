#pragma once

// Where a band works in a stereo signal. A band in a placement other than Stereo splits its two
// channels into the component it works on and the component it leaves:
//
//   Mid    works on M = (L + R) / 2, leaves S = (L - R) / 2;  back: L = M + S, R = M - S
//   Side   works on S,               leaves M;                back: the same
//   Left   works on L,               leaves R
//   Right  works on R,               leaves L
//
// In double, as the band engine runs: for float samples each split and join gives the samples back
// exactly (as long as the two channels are within about 170 dB of each other).

#include "dsp/simd/Lanes.h"

enum class StereoPlacement : int
{
    stereo = 0,
    mid,
    side,
    left,
    right
};

namespace stereo_placement
{
    inline constexpr int count = 5;

    /** The component a placement works on. */
    SIMD_INLINE double worked (StereoPlacement p, double l, double r) noexcept
    {
        switch (p)
        {
            case StereoPlacement::mid:   return (l + r) * 0.5;
            case StereoPlacement::side:  return (l - r) * 0.5;
            case StereoPlacement::right: return r;
            case StereoPlacement::stereo:
            case StereoPlacement::left:  break;
        }
        return l;
    }

    /** The component a placement leaves. */
    SIMD_INLINE double other (StereoPlacement p, double l, double r) noexcept
    {
        switch (p)
        {
            case StereoPlacement::mid:   return (l - r) * 0.5;
            case StereoPlacement::side:  return (l + r) * 0.5;
            case StereoPlacement::right: return l;
            case StereoPlacement::stereo:
            case StereoPlacement::left:  break;
        }
        return r;
    }

    /** Left and right again from the two components. */
    SIMD_INLINE void join (StereoPlacement p, double worked, double other, double& l, double& r) noexcept
    {
        switch (p)
        {
            case StereoPlacement::mid:   l = worked + other; r = worked - other; return;
            case StereoPlacement::side:  l = other + worked; r = other - worked; return;
            case StereoPlacement::right: l = other; r = worked; return;
            case StereoPlacement::stereo:
            case StereoPlacement::left:  break;
        }
        l = worked;
        r = other;
    }
} // namespace stereo_placement
