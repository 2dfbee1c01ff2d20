#pragma once

// The factory presets and setting parameters from text.
//
// Each preset is a small text file in resources/presets/ ("name = ...", "purpose = ...", then
// "parameterID = value" lines in the parameter's own units), embedded in the plug-in. Parameters a
// preset does not list take their defaults, so every preset is a complete setting. The same texts
// are the source of the VST3 .vstpreset files and the LV2 presets the build generates, and of
// tarnwick-render's --preset.

#include <juce_audio_processors/juce_audio_processors.h>

#include "plugin/ParameterTable.h"

#include <optional>
#include <utility>
#include <vector>

class TarnwickAudioProcessor;

namespace tarnwick
{
    /** The whole text must be one finite number, else nothing. */
    std::optional<double> parseStrictNumber (const juce::String& text);

    /** Sets a parameter from a value in its own units (switches take on/off, true/false, yes/no or
        1/0), snapped and clamped as the parameter does. Returns an error message, or an empty
        string when the value was set. */
    juce::String setParameterFromText (TarnwickAudioProcessor& processor, const juce::String& id, const juce::String& text);

    struct FactoryPreset
    {
        juce::String name, purpose;
        std::vector<std::pair<juce::String, juce::String>> settings;  // parameter ID, value text
    };

    /** Every factory preset, in the order of their files. */
    const std::vector<FactoryPreset>& factoryPresets();

    /** The preset with this name, ignoring case, or nullptr. */
    const FactoryPreset* findFactoryPreset (const juce::String& name);

    /** A value in a parameter's own units from text (switches take on/off, true/false, yes/no or
        1/0). Returns an error message, or an empty string with `value` set. */
    juce::String valueFromText (const ParameterDescriptor& row, const juce::String& text, float& value);

    /** Sets every parameter: the preset's values, defaults for the rest, one host gesture each, as
        a host's preset load does. Returns an error message (a preset naming a parameter that does
        not exist, or a value that is not one), changing nothing, or an empty string. */
    juce::String applyFactoryPreset (TarnwickAudioProcessor& processor, const FactoryPreset& preset);

    /** A file name for the preset: its name with characters that are awkward in paths removed. */
    juce::String presetFileName (const FactoryPreset& preset);
} // namespace tarnwick
