#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace tarnwick_render
{
    /** Ten seconds of a synthesised stereo phrase: kick, bass line, hats and a pad, with a loud
        and a quiet section, deterministic for a given sample rate. */
    juce::AudioBuffer<float> makeDemoPhrase (double sampleRate, double seconds = 10.0);
} // namespace tarnwick_render
