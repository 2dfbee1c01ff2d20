#include "editor/ValueTexts.h"

#include <cmath>

namespace value_text
{
    juce::String gain (double dB)
    {
        return juce::String (dB, 1) + " dB";
    }

    juce::String frequency (double hz)
    {
        const float f = (float) hz;
        if (std::isfinite (f) && f < 1000.0f)  // a NaN or an infinity never meets the int conversion
            return juce::String ((int) f) + " Hz";
        return juce::String (f * 0.001f, 1) + " kHz";
    }

    juce::String mix (double percent)
    {
        // nearbyint rounds halves to the even neighbour under the default rounding mode.
        const int shown = std::isfinite (percent) ? (int) std::nearbyint (percent) : 0;
        return "MIX\n" + juce::String (shown) + "%";
    }
} // namespace value_text
