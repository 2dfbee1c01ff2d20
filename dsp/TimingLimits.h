#pragma once

/** The longest attack and release any band's programme-dependent timing proposes, in both modes
    (crest factor and spectral flux): what a band uses before it has heard anything, and what a
    steady signal settles to. */
namespace timing_limits
{
    constexpr double longestAttackMs = 80.0;
    constexpr double longestReleaseMs = 1000.0;
} // namespace timing_limits
