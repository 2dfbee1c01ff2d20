#pragma once

// The one way anything in tarnwick-render fails, from the deepest file call to main: a sentence for
// the user, which main prints as one line, and the exit status.

#include <juce_core/juce_core.h>

namespace tarnwick_render
{
    struct RenderError
    {
        juce::String message;
        int exitCode = 1;  // 2: a command line the tool cannot follow
    };
} // namespace tarnwick_render
