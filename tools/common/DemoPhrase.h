#pragma once

// What every tool plays when it needs music of its own: the demo phrase and the setting the demo
// renders it through. Plain C++ (no JUCE), so the render tool, the window snapshot and the
// benchmark (which is built against the hosting side of JUCE, not the plug-in's) link the one copy.

#include "plugin/ParameterTable.h"

#include <vector>

namespace tarnwick_tools
{
    /** Two channels of samples. */
    struct StereoSamples
    {
        std::vector<float> left, right;
    };

    /** A synthesised stereo phrase: kick, bass line, hats and a pad, with a loud and a quiet section,
        peaking at -3 dBFS; deterministic for a given sample rate and length. */
    StereoSamples makeDemoPhrase (double sampleRate, double seconds = 10.0);

    /** One parameter of a setting, with its value as the plug-in's own text. */
    struct ParameterText
    {
        tarnwick::param::Index parameter;
        const char* value;
    };

    /** The demo's setting: every band working, mode B, a little make-up and a touch of dry signal. */
    inline constexpr ParameterText demoSetting[] = {
        { tarnwick::param::threshLow, "-20" }, { tarnwick::param::threshLowMid, "-24" }, { tarnwick::param::threshHighMid, "-30" },
        { tarnwick::param::threshHigh, "-34" }, { tarnwick::param::mode, "on" },         { tarnwick::param::outputGain, "6" },
        { tarnwick::param::mix, "90" },         { tarnwick::param::lookaheadMs, "3" },
    };
} // namespace tarnwick_tools
