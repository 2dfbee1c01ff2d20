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

    juce::String setParameterFromText (TarnwickAudioProcessor& processor, const juce::String& id, const juce::String& text)
    {
        const auto* row = findParameter (id.toRawUTF8());
        auto* param = row != nullptr ? processor.parameters.getParameter (row->id) : nullptr;
        if (param == nullptr)
            return "unknown parameter '" + id + "'";

        float value = 0.0f;

        if (row->isToggle())
        {
            const auto t = text.trim().toLowerCase();
            if (t == "on" || t == "true" || t == "yes" || t == "1")
                value = 1.0f;
            else if (t == "off" || t == "false" || t == "no" || t == "0")
                value = 0.0f;
            else
                return "'" + text + "' is not a switch value for " + id + " (use on/off, true/false or 1/0)";
        }
        else
        {
            const auto v = parseStrictNumber (text);
            if (! v)
                return "'" + text + "' is not a number (for " + id + ")";
            value = (float) *v;
        }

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
        for (const auto& row : parameterTable)
            if (auto* param = processor.parameters.getParameter (row.id))
                param->setValueNotifyingHost (param->getDefaultValue());

        for (const auto& [id, value] : preset.settings)
            if (const auto error = setParameterFromText (processor, id, value); error.isNotEmpty())
                return "preset \"" + preset.name + "\": " + error;
        return {};
    }

    juce::String presetFileName (const FactoryPreset& preset)
    {
        return juce::File::createLegalFileName (preset.name);
    }
} // namespace tarnwick
