#pragma once

// How the window writes values: under the knobs, on the drawer's crossover handles. One place, so
// the panel and the drawer always agree.

#include <juce_core/juce_core.h>

namespace value_text
{
    /** A gain or a threshold: "-12.5 dB". */
    juce::String gain (double dB);

    /** "850 Hz" below 1 kHz, "2.4 kHz" from there on. */
    juce::String frequency (double hz);

    /** The mix knob's two lines: "MIX" and the whole percentage. */
    juce::String mix (double percent);
} // namespace value_text
