#pragma once

#include <juce_graphics/juce_graphics.h>

#include <array>
#include <vector>

namespace tarnwick_render
{
    /** What the compressor did over time, one entry per analysis frame. */
    struct RenderTrace
    {
        double frameSeconds = 0.01;
        std::vector<float> inputDb, outputDb;                 // peak level per frame, dBFS
        std::array<std::vector<float>, 4> gainReductionDb;    // per band, dB
    };

    /** Levels on top, gain reduction per band below, with time and dB axes. */
    juce::Image drawPlot (const RenderTrace& trace, int width = 1400, int height = 720);
} // namespace tarnwick_render
