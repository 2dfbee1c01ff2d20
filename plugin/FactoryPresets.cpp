/*
 * Collects every embedded resource whose file name ends in ".preset", parses each text into a
 * name, a purpose and ID/value pairs, and keeps them in a list built once on first use. Lookup by
 * name, conversion to parameter values and applying a preset all go through that list. Values
 * start from the defaults and take each listed line in turn. Applying hands them to Settings only
 * after every line has read.
 */
#include "plugin/FactoryPresets.h"
#include "plugin/settings/Settings.h"

#include <BinaryData.h>

#include <algorithm>

namespace tarnwick
{
    namespace
    {
        FactoryPreset parsePreset (const juce::String& text)
        {
            FactoryPreset preset;
            for (const auto& rawLine : juce::StringArray::fromLines (text))
            {
                // Everything after '#' is dropped, so "threshLow = -20 # deep" gives key
                // "threshLow" and value "-20". Blank and comment-only lines have no '=' and are
                // skipped.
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
        // A function-local static, so the resources are read and parsed once, and later calls
        // return the same vector.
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
            // Pairs sort by file name first, so preset order follows file names, not the order of
            // the resource list.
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
        // The first preset whose name matches wins. Only the argument is trimmed here, because
        // parsed names were already trimmed.
        for (const auto& p : factoryPresets())
            if (p.name.equalsIgnoreCase (name.trim()))
                return &p;
        return nullptr;
    }

    juce::Result valuesOf (const FactoryPreset& preset, ParameterValues& values)
    {
        values = defaultValues();
        for (const auto& [id, text] : preset.settings)
        {
            const auto* row = findParameter (id.toRawUTF8());
            if (row == nullptr)
                return juce::Result::fail ("preset \"" + preset.name + "\": unknown parameter '" + id + "'");
            // The row's index is its distance from the start of the table. A repeated ID is
            // written again, so its last line wins.
            if (const auto read = valueFromText (*row, text, values[(size_t) (row - parameterTable.data())]); read.failed())
                return juce::Result::fail ("preset \"" + preset.name + "\": " + read.getErrorMessage());
        }
        return juce::Result::ok();
    }

    juce::Result applyFactoryPreset (Settings& settings, const FactoryPreset& preset)
    {
        // Every value is worked out before anything changes: a preset with a bad line sets nothing.
        ParameterValues values {};
        if (const auto read = valuesOf (preset, values); read.failed())
            return read;

        settings.applyValues (values);
        return juce::Result::ok();
    }

    juce::String presetFileName (const FactoryPreset& preset)
    {
        return juce::File::createLegalFileName (preset.name);
    }
} // namespace tarnwick
