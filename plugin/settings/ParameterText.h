#pragma once

// Parameter values from text and the defaults, over the parameter table alone: what presets, the
// command line and saved states are read with. No processor needed.

#include "plugin/ParameterTable.h"

#include <juce_core/juce_core.h>

#include <array>
#include <optional>

namespace tarnwick
{
    /** Every parameter's value in its own units, in host order. */
    using ParameterValues = std::array<float, param::count>;

    /** Every parameter at its default. */
    const ParameterValues& defaultValues() noexcept;

    /** The whole text must be one finite number, else nothing. */
    std::optional<double> parseStrictNumber (const juce::String& text);

    /** A value in a parameter's own units from text (switches take on/off, true/false, yes/no or
        1/0), not yet held to the parameter's range. Fails with a sentence naming the parameter. */
    juce::Result valueFromText (const ParameterDescriptor& row, const juce::String& text, float& value);

    /** A choice's names, in index order (empty for the other kinds). */
    juce::StringArray choiceNames (const ParameterDescriptor& row);

    /** A value held to the parameter's range and snapped to its step, as the parameter holds it. */
    float legalValue (const ParameterDescriptor& row, double value) noexcept;
} // namespace tarnwick
