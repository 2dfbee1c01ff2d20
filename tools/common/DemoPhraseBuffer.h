#pragma once

// The demo phrase as a JUCE buffer, for tools that build against JUCE (either side of it).

#include "DemoPhrase.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace tarnwick_tools
{
    inline juce::AudioBuffer<float> makeDemoPhraseBuffer (double sampleRate, double seconds = 10.0)
    {
        const auto phrase = makeDemoPhrase (sampleRate, seconds);
        juce::AudioBuffer<float> out (2, (int) phrase.left.size());
        out.copyFrom (0, 0, phrase.left.data(), out.getNumSamples());
        out.copyFrom (1, 0, phrase.right.data(), out.getNumSamples());
        return out;
    }
} // namespace tarnwick_tools
