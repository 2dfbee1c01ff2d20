#include "plugin/settings/ParameterText.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdlib>

namespace tarnwick
{
    const ParameterValues& defaultValues() noexcept
    {
        static const ParameterValues defaults = []
        {
            ParameterValues values {};
            for (size_t i = 0; i < values.size(); ++i)
                values[i] = parameterTable[i].defaultValue;
            return values;
        }();
        return defaults;
    }

    std::optional<double> parseStrictNumber (const juce::String& text)
    {
        const auto trimmed = text.trim().toStdString();
        if (trimmed.empty())
            return std::nullopt;

        char* end = nullptr;
        const double v = std::strtod (trimmed.c_str(), &end);
        if (end == trimmed.c_str() || *end != '\0' || ! std::isfinite (v))
            return std::nullopt;
        return v;
    }

    juce::Result valueFromText (const ParameterDescriptor& row, const juce::String& text, float& value)
    {
        if (row.isToggle())
        {
            const auto t = text.trim().toLowerCase();
            if (t == "on" || t == "true" || t == "yes" || t == "1")
                value = 1.0f;
            else if (t == "off" || t == "false" || t == "no" || t == "0")
                value = 0.0f;
            else
                return juce::Result::fail ("'" + text + "' is not a switch value for " + row.id + " (use on/off, true/false or 1/0)");
            return juce::Result::ok();
        }

        const auto v = parseStrictNumber (text);
        if (! v)
            return juce::Result::fail ("'" + text + "' is not a number (for " + row.id + ")");
        value = (float) *v;
        return juce::Result::ok();
    }

    float legalValue (const ParameterDescriptor& row, double value) noexcept
    {
        const juce::NormalisableRange<float> range (row.start, row.end, row.interval, row.skew);
        const auto clamped = (float) juce::jlimit ((double) range.start, (double) range.end, value);
        return range.snapToLegalValue (clamped);
    }
} // namespace tarnwick
