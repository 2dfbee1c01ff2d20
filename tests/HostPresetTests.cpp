// The factory presets as hosts load them: each .vstpreset file applied to the VST3 through JUCE's
// VST3 host, and each LV2 preset chosen from the LV2's preset list in JUCE's LV2 host. Both must give
// exactly the values the preset's text file lists, and the defaults for everything else.

#include "HostFixture.h"
#include "HostStates.h"

#include "PresetTexts.h"

using namespace tarnwick_host;

namespace
{
    using namespace tarnwick_test;

    std::vector<PresetText> presetTexts() { return tarnwick_test::presetTexts (juce::File (TARNWICK_PRESET_SOURCES)); }

    juce::File vst3PresetFolder()
    {
        if (const char* p = std::getenv ("TARNWICK_VST3_PRESETS"))
            return juce::File (p);
        return juce::File (TARNWICK_VST3_PRESETS_DIR);
    }
} // namespace

TEST (HostPresets, EveryVstPresetLoadsWithExactlyItsValues)
{
    const auto texts = presetTexts();
    ASSERT_GE (texts.size(), 8u);

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.name);
        const auto file = vst3PresetFolder().getChildFile (text.name + ".vstpreset");
        juce::MemoryBlock data;
        ASSERT_TRUE (file.loadFileAsData (data)) << file.getFullPathName();

        auto plugin = load();
        ASSERT_TRUE (juce::VST3PluginFormat::setStateFromVSTPresetFile (plugin.get(), data));

        const auto params = expectedParameters();
        std::vector<float> wanted;
        for (const auto& param : params)
            wanted.push_back (normalisedValue (param, expectedValue (param, text)));

        // The plug-in announces the loaded values once the host's state call has returned (a host
        // may hold a lock around that call), so the host's view follows a moment later.
        const auto hostShows = [&]
        {
            for (size_t i = 0; i < wanted.size(); ++i)
                if (std::abs (findParam (*plugin, params[i].name)->getValue() - wanted[i]) > 1e-5f)
                    return false;
            return true;
        };
        for (int waited = 0; waited < 5000 && ! hostShows(); waited += 10)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        for (size_t i = 0; i < wanted.size(); ++i)
        {
            SCOPED_TRACE (params[i].id);
            EXPECT_NEAR (findParam (*plugin, params[i].name)->getValue(), wanted[i], 1e-5f);
        }
    }
}

TEST (HostPresets, EveryLv2PresetIsListedAndLoadsWithExactlyItsValues)
{
    const auto texts = presetTexts();
    auto plugin = loadLv2();
    plugin->prepareToPlay (48000.0, 256);

    juce::StringArray listed;
    for (int i = 0; i < plugin->getNumPrograms(); ++i)
        listed.add (plugin->getProgramName (i));

    for (const auto& text : texts)
    {
        SCOPED_TRACE (text.name);
        const auto index = listed.indexOf (text.name);
        ASSERT_GE (index, 0) << listed.joinIntoString (", ");
        plugin->setCurrentProgram (index);

        // The host hears the restored values from the plug-in in the next block.
        juce::AudioBuffer<float> buffer (4, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);

        for (const auto& param : expectedParameters())
        {
            SCOPED_TRACE (param.id);
            // LV2 ranges are linear in the parameter's unit.
            const float normalised = (expectedValue (param, text) - param.start) / (param.end - param.start);
            EXPECT_NEAR (findParam (*plugin, param.name)->getValue(), normalised, 1e-5f);
        }
    }
    plugin->releaseResources();
}

// A preset chosen in the host's browser sets the live slot alone: a user comparing their own
// settings in slot A with presets tried in slot B keeps slot A, and slot B stays the live one.
TEST (HostPresets, APresetLoadedInSlotBKeepsSlotAInBothFormats)
{
    const auto texts = presetTexts();
    const auto* text = findPreset (texts, "Gentle Glue");
    ASSERT_NE (text, nullptr);

    for (const bool lv2 : { false, true })
    {
        SCOPED_TRACE (lv2 ? "LV2" : "VST3");
        auto plugin = lv2 ? loadLv2() : load();
        plugin->prepareToPlay (48000.0, 256);

        // The user's own setting in slot A, slot B live.
        juce::MemoryBlock hostState;
        plugin->getStateInformation (hostState);
        const auto ours = lv2 ? documentFromLv2State (hostState) : documentFromVst3State (hostState);
        auto xml = juce::AudioProcessor::getXmlFromBinary (ours.getData(), (int) ours.getSize());
        ASSERT_NE (xml, nullptr);
        xml->setAttribute ("activeSlot", "B");
        for (auto* param : xml->getChildByName ("SlotA")->getChildByName ("Parameters")->getChildIterator())
            if (param->getStringAttribute ("id") == "threshLow")
                param->setAttribute ("value", -20.0);
        juce::MemoryBlock document;
        juce::AudioProcessor::copyXmlToBinary (*xml, document);
        const auto session = lv2 ? withLv2Document (hostState, document) : vst3StateWithDocument (document);
        plugin->setStateInformation (session.getData(), (int) session.getSize());

        if (lv2)
        {
            for (int i = 0; i < plugin->getNumPrograms(); ++i)
                if (plugin->getProgramName (i) == text->name)
                    plugin->setCurrentProgram (i);
        }
        else
        {
            juce::MemoryBlock file;
            ASSERT_TRUE (vst3PresetFolder().getChildFile (text->name + ".vstpreset").loadFileAsData (file));
            ASSERT_TRUE (juce::VST3PluginFormat::setStateFromVSTPresetFile (plugin.get(), file));
        }
        juce::AudioBuffer<float> buffer (lv2 ? 4 : 2, 256);
        buffer.clear();
        juce::MidiBuffer midi;
        plugin->processBlock (buffer, midi);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);

        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);
        const auto after = lv2 ? documentFromLv2State (saved) : documentFromVst3State (saved);
        const auto result = juce::AudioProcessor::getXmlFromBinary (after.getData(), (int) after.getSize());
        ASSERT_NE (result, nullptr);
        EXPECT_EQ (result->getStringAttribute ("activeSlot"), "B");

        const auto slotValue = [&] (const char* slot, const std::string& id)
        {
            for (auto* param : result->getChildByName (slot)->getChildByName ("Parameters")->getChildIterator())
                if (param->getStringAttribute ("id") == juce::String (id))
                    return (float) param->getDoubleAttribute ("value");
            return std::nanf ("");
        };
        for (const auto& param : expectedParameters())
        {
            SCOPED_TRACE (param.id);
            EXPECT_NEAR (slotValue ("SlotB", param.id), expectedValue (param, *text), 1e-3f) << "the live slot holds the preset";
            EXPECT_NEAR (slotValue ("SlotA", param.id), param.id == "threshLow" ? -20.0f : param.defaultValue, 1e-3f)
                << "the other slot is the user's";
        }
        plugin->releaseResources();
    }
}
