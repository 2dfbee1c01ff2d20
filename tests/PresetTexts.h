#pragma once

// The factory presets' source texts, read here independently of the plug-in's own reader, and the
// value each gives a parameter of the independent table in ExpectedParameters.h.

#include "ExpectedParameters.h"

#include <juce_core/juce_core.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace tarnwick_test
{
    struct PresetText
    {
        juce::String name;
        std::map<std::string, juce::String> values;  // parameter ID -> value in its own units
    };

    inline std::vector<PresetText> presetTexts (const juce::File& folder)
    {
        std::vector<PresetText> result;
        auto files = folder.findChildFiles (juce::File::findFiles, false, "*.preset");
        files.sort();
        for (const auto& f : files)
        {
            PresetText p;
            for (const auto& line : juce::StringArray::fromLines (f.loadFileAsString()))
            {
                if (line.trimStart().startsWith ("#") || ! line.containsChar ('='))
                    continue;
                const auto key = line.upToFirstOccurrenceOf ("=", false, false).trim();
                const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();
                if (key == "name")
                    p.name = value;
                else if (key != "purpose")
                    p.values[key.toStdString()] = value;
            }
            result.push_back (p);
        }
        return result;
    }

    inline const PresetText* findPreset (const std::vector<PresetText>& texts, const juce::String& name)
    {
        for (const auto& t : texts)
            if (t.name == name)
                return &t;
        return nullptr;
    }

    /** The value a parameter takes for a preset, in its own units, snapped to its interval. */
    inline float expectedValue (const ParamSpec& param, const PresetText& preset)
    {
        const auto it = preset.values.find (param.id);
        if (it == preset.values.end())
            return param.defaultValue;
        if (param.isSwitch)
            return it->second == "on" ? 1.0f : 0.0f;
        if (! param.choices.empty())
            return (float) juce::StringArray::fromTokens (juce::String (param.choices), ",", "").indexOf (it->second, true);
        const auto v = juce::jlimit (param.start, param.end, it->second.getFloatValue());
        return param.start + std::round ((v - param.start) / param.interval) * param.interval;
    }

    /** The host's normalised position for a value in the parameter's own units. */
    inline float normalisedValue (const ParamSpec& param, float value)
    {
        const float p = (value - param.start) / (param.end - param.start);
        return param.skew == 1.0f ? p : std::pow (p, param.skew);
    }
} // namespace tarnwick_test
