/*
 * Reads parameter values from text and holds them to a parameter's range, using the parameter
 * table alone. valueFromText picks the reading by the row's kind: words for a toggle, a name or
 * index for a choice (through choiceNames), and parseStrictNumber for everything else. It does not
 * clamp, so its result still needs legalValue. defaultValues builds the table's defaults once and
 * returns the same array after that.
 */
#include "plugin/settings/ParameterText.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <charconv>
#include <cmath>

namespace tarnwick
{
    const ParameterValues& defaultValues() noexcept
    {
        // Built on the first call only (a function-local static); slot i takes parameterTable[i],
        // so the array follows the table's order.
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
        // Decimal only, with a point whatever the host's locale: a host that sets a comma locale
        // (as some toolkits do at start-up) must still read "0.5" in a saved session.
        const auto trimmed = text.trim().toStdString();
        const auto* first = trimmed.data();
        const auto* last = first + trimmed.size();
        // One leading '+' is skipped because from_chars rejects it; the next test then refuses
        // empty text, "++1" and "+-1" (a '-' after a skipped '+').
        if (first != last && *first == '+')
            ++first;
        if (first == last || *first == '+' || (*first == '-' && first != trimmed.data()))
            return std::nullopt;

        double v = 0.0;
        const auto [end, error] = std::from_chars (first, last, v, std::chars_format::general);
        // Trailing text ("0.5x") leaves end short of last, out-of-range text ("1e999") sets an
        // error, and "inf" or "nan" parse but fail isfinite.
        if (error != std::errc() || end != last || ! std::isfinite (v))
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

        if (row.isChoice())
        {
            // A choice by its name (any case), or by its index.
            const auto t = text.trim();
            const auto names = choiceNames (row);
            for (int i = 0; i < names.size(); ++i)
            {
                // An index must match as exact text: "2" picks index 2, while "02" or "2.0" match
                // nothing.
                if (t.equalsIgnoreCase (names[i]) || t == juce::String (i))
                {
                    value = (float) i;
                    return juce::Result::ok();
                }
            }
            return juce::Result::fail ("'" + text + "' is not a choice for " + row.id + " (use "
                                       + names.joinIntoString (", ").toLowerCase() + ")");
        }

        const auto v = parseStrictNumber (text);
        if (! v)
            return juce::Result::fail ("'" + text + "' is not a number (for " + row.id + ")");
        value = (float) *v;
        return juce::Result::ok();
    }

    juce::StringArray choiceNames (const ParameterDescriptor& row)
    {
        juce::StringArray names;
        if (row.choices() != nullptr)
            for (int i = 0; i <= (int) row.end; ++i)
                names.add (row.choices()[i]);
        return names;
    }

    float legalValue (const ParameterDescriptor& row, double value) noexcept
    {
        const juce::NormalisableRange<float> range (row.start, row.end, row.interval, row.skew);
        // Clamped as a double before the cast to float, then snapped: with start 0, end 10 and
        // interval 0.5, 12.3 gives 10 and 3.3 gives 3.5.
        const auto clamped = (float) juce::jlimit ((double) range.start, (double) range.end, value);
        return range.snapToLegalValue (clamped);
    }
} // namespace tarnwick
