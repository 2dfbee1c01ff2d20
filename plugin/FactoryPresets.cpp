#include "plugin/FactoryPresets.h"

#include "plugin/ParameterTable.h"
#include "plugin/PluginProcessor.h"

#include <BinaryData.h>

#include <cmath>
#include <cstdlib>

namespace tarnwick
{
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

    juce::String valueFromText (const ParameterDescriptor& row, const juce::String& text, float& value)
    {
        if (row.isToggle())
        {
            const auto t = text.trim().toLowerCase();
            if (t == "on" || t == "true" || t == "yes" || t == "1")
                value = 1.0f;
            else if (t == "off" || t == "false" || t == "no" || t == "0")
                value = 0.0f;
            else
                return "'" + text + "' is not a switch value for " + row.id + " (use on/off, true/false or 1/0)";
            return {};
        }

        const auto v = parseStrictNumber (text);
        if (! v)
            return "'" + text + "' is not a number (for " + row.id + ")";
        value = (float) *v;
        return {};
    }

    juce::String setParameterFromText (TarnwickAudioProcessor& processor, const juce::String& id, const juce::String& text)
    {
        const auto* row = findParameter (id.toRawUTF8());
        auto* param = row != nullptr ? processor.parameters.getParameter (row->id) : nullptr;
        if (param == nullptr)
            return "unknown parameter '" + id + "'";

        float value = 0.0f;
        if (const auto error = valueFromText (*row, text, value); error.isNotEmpty())
            return error;

        param->beginChangeGesture();
        param->setValueNotifyingHost (param->convertTo0to1 (value));
        param->endChangeGesture();
        return {};
    }

    namespace
    {
        FactoryPreset parsePreset (const juce::String& text)
        {
            FactoryPreset preset;
            for (const auto& rawLine : juce::StringArray::fromLines (text))
            {
                const auto line = rawLine.upToFirstOccurrenceOf ("#", false, false).trim();
                if (! line.containsChar ('='))
                    continue;
                const auto key = line.upToFirstOccurrenceOf ("=", false, false).trim();
                const auto value = line.fromFirstOccurrenceOf ("=", false, false).trim();
                if (key == "name")
                    preset.name = value;
                else if (key == "purpose")
                    preset.purpose = value;
                else
                    preset.settings.emplace_back (key, value);
            }
            return preset;
        }
    } // namespace

    const std::vector<FactoryPreset>& factoryPresets()
    {
        static const std::vector<FactoryPreset> presets = []
        {
            std::vector<std::pair<juce::String, juce::String>> files;  // file name, text
            for (int i = 0; i < BinaryData::namedResourceListSize; ++i)
            {
                const juce::String file (BinaryData::originalFilenames[i]);
                if (! file.endsWith (".preset"))
                    continue;
                int size = 0;
                const auto* data = BinaryData::getNamedResource (BinaryData::namedResourceList[i], size);
                files.emplace_back (file, juce::String::fromUTF8 (data, size));
            }
            std::sort (files.begin(), files.end());

            std::vector<FactoryPreset> result;
            for (const auto& [file, text] : files)
                result.push_back (parsePreset (text));
            return result;
        }();
        return presets;
    }

    const FactoryPreset* findFactoryPreset (const juce::String& name)
    {
        for (const auto& p : factoryPresets())
            if (p.name.equalsIgnoreCase (name.trim()))
                return &p;
        return nullptr;
    }

    juce::String applyFactoryPreset (TarnwickAudioProcessor& processor, const FactoryPreset& preset)
    {
        // Every value is worked out before anything changes: a preset with a bad line sets nothing.
        std::array<float, param::count> values {};
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = parameterTable[i].defaultValue;

        for (const auto& [id, text] : preset.settings)
        {
            const auto* row = findParameter (id.toRawUTF8());
            if (row == nullptr)
                return "preset \"" + preset.name + "\": unknown parameter '" + id + "'";
            if (const auto error = valueFromText (*row, text, values[(size_t) (row - parameterTable.data())]); error.isNotEmpty())
                return "preset \"" + preset.name + "\": " + error;
        }

        processor.setParametersAsGestures (values);
        return {};
    }

    juce::String presetFileName (const FactoryPreset& preset)
    {
        return juce::File::createLegalFileName (preset.name);
    }
} // namespace tarnwick
