#pragma once

#include <juce_graphics/juce_graphics.h>

// The panel's three colours; alphas used with them live where they are drawn.
namespace tarnwick_palette
{
    const juce::Colour bgColour { 0xFF121409 };
    const juce::Colour strokeColour { 0xFF8EC842 };
    const juce::Colour soloColour { 0xFFDBA422 };
} // namespace tarnwick_palette
