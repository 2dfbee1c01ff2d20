#pragma once

// Puts the processor into the setting the command line asks for: a saved state or a factory preset,
// then every --set in order, and the sidechain switched on when a key file is given.

#include "CommandLine.h"

#include "plugin/PluginProcessor.h"

namespace tarnwick_render
{
    void configure (TarnwickAudioProcessor&, const Options&, bool hasSidechain);

    /** One parameter from its text; a RenderError (listing the valid IDs for an unknown one). */
    void applySetting (TarnwickAudioProcessor&, const juce::String& id, const juce::String& text);

    /** The parameter table as --list-parameters prints it, one line per parameter. */
    juce::StringArray parameterTableLines();
} // namespace tarnwick_render
