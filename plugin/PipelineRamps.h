#pragma once

// The linear ramps the audio path fades with: the bypass and listen cross-fades, solo fades.

#include <juce_audio_basics/juce_audio_basics.h>

namespace pipeline_ramps
{
    /** One step of a linear ramp towards target. */
    inline void stepTowards (double& value, double target, double step) noexcept
    {
        if (value < target)
            value = juce::jmin (target, value + step);
        else if (value > target)
            value = juce::jmax (target, value - step);
    }

    /** Cross-fades `out` towards `source` with a linear ramp on `mix`, per sample; stops early once
        the ramp rests at 0 with a target of 0 (nothing left to blend). While `hold` counts down the
        ramp stands still. */
    template <typename SampleType>
    void crossFade (SampleType* const* out, const juce::AudioBuffer<SampleType>& source, int numChannels,
                    int numSamples, double& mix, double target, double step, int& hold) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            if (target == 0.0 && mix == 0.0)
                break;

            if (hold > 0)
                --hold;
            else
                stepTowards (mix, target, step);

            for (int ch = 0; ch < numChannels; ++ch)
                out[ch][i] = (SampleType) ((double) source.getSample (ch, i) * mix + (double) out[ch][i] * (1.0 - mix));
        }
    }
} // namespace pipeline_ramps
