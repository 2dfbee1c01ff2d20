#pragma once

// The factory presets.
//
// Each preset is a small text file in resources/presets/ ("name = ...", "purpose = ...", then
// "parameterID = value" lines in the parameter's own units), embedded in the plug-in. Parameters a
// preset does not list take their defaults, so every preset is a complete setting. The same texts
// are the source of the VST3 .vstpreset files and the LV2 presets the build generates, and of
// tarnwick-render's --preset.

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/settings/ParameterText.h"

#include <utility>
#include <vector>

class Settings;

namespace tarnwick
{
    struct FactoryPreset
    {
        juce::String name, purpose;
        std::vector<std::pair<juce::String, juce::String>> settings;  // parameter ID, value text
    };

    /** Every factory preset, in the order of their files. */
    const std::vector<FactoryPreset>& factoryPresets();

    /** The preset with this name, ignoring case, or nullptr. */
    const FactoryPreset* findFactoryPreset (const juce::String& name);

    /** Every parameter's value for the preset: its own, defaults for the rest. Fails, naming the
        preset, for a parameter that does not exist or a value that is not one. */
    juce::Result valuesOf (const FactoryPreset& preset, ParameterValues& values);

    /** Applies the preset as the window's menu does: the live slot, one host gesture per parameter.
        A preset that does not read changes nothing and says why. */
    juce::Result applyFactoryPreset (Settings& settings, const FactoryPreset& preset);

    /** A file name for the preset: its name with characters that are awkward in paths removed. */
    juce::String presetFileName (const FactoryPreset& preset);
} // namespace tarnwick
