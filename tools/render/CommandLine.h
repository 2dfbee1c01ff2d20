#pragma once

// tarnwick-render's command line: what it accepts and how it reads it.

#include "RenderError.h"

#include "plugin/FactoryPresets.h"
#include "plugin/settings/UserPresets.h"

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace tarnwick_render
{
    constexpr const char* toolName = "tarnwick-render";

    extern const char* const usageText;

    struct Options
    {
        juce::StringArray inputs;
        juce::String output, sidechain, stateIn, stateOut, plot, report;
        const tarnwick::FactoryPreset* preset = nullptr;  // --preset naming a factory preset
        juce::String userPreset;                           // --preset naming one of the user's
        tarnwick::ParameterValues userPresetValues {};     // ... and its setting, read and screened
        std::vector<std::pair<juce::String, juce::String>> sets;  // --set ID=VALUE, in order
        int blockSize = 512;
        bool useDouble = false;
        bool keepLatency = false;
        int bits = 0;  // the output format's own default: 32-bit float for WAV and AIFF, 24 for FLAC
        int jobs = 1;
        bool help = false, version = false, listPresets = false, listParameters = false;

        bool hasPreset() const noexcept { return preset != nullptr || userPreset.isNotEmpty(); }
        juce::String presetName() const { return preset != nullptr ? preset->name : userPreset; }
    };

    /** The options, checked: a RenderError with exit status 2 for anything the tool cannot follow. */
    Options parseArguments (const juce::StringArray& args);

    /** A path as the user means it: relative to the working folder, ~/ for the home folder. */
    juce::File resolve (const juce::String& path);
} // namespace tarnwick_render
