#pragma once

// The plug-in's own state document inside what each kind of host saves: to read it, and to hand a
// host a state carrying a document of the test's making.

#include "HostFixture.h"

#include <cstring>

namespace tarnwick_host
{
    /** The plug-in's own document inside a VST3 host's saved state: its component state, less the
        trailer JUCE's VST3 wrapper appends for the host bypass ([0][data][size]"JUCEPrivateData"). */
    inline juce::MemoryBlock documentFromVst3State (const juce::MemoryBlock& hostState)
    {
        const auto xml = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        juce::MemoryBlock component;
        if (xml != nullptr)
            if (auto* c = xml->getChildByName ("IComponent"))
                component.fromBase64Encoding (c->getAllSubText());

        const juce::String magic ("JUCEPrivateData");
        const auto size = component.getSize(), magicSize = (size_t) magic.length();
        if (size < magicSize + 16 || juce::String ((const char*) component.getData() + size - magicSize, magicSize) != magic)
            return component;

        juce::int64 privateSize = 0;
        std::memcpy (&privateSize, (const char*) component.getData() + size - magicSize - 8, 8);
        const auto trailer = (size_t) privateSize + 16 + magicSize;
        return trailer <= size ? juce::MemoryBlock (component.getData(), size - trailer) : component;
    }

    /** The plug-in's own document inside an LV2 host's saved state: the state property holds it,
        Base64-encoded, in the state's Turtle text. */
    inline juce::MemoryBlock documentFromLv2State (const juce::MemoryBlock& hostState)
    {
        const auto text = hostState.toString();
        const auto afterKey = text.fromFirstOccurrenceOf (juce::String (lv2Uri()) + ":StateString>", false, false);
        const auto encoded = afterKey.fromFirstOccurrenceOf ("\"", false, false).upToFirstOccurrenceOf ("\"", false, false);
        juce::MemoryBlock document;
        document.fromBase64Encoding (encoded.trim());
        return document;
    }

    /** An LV2 host state carrying `document` in place of the one `hostState` carries. */
    inline juce::MemoryBlock withLv2Document (const juce::MemoryBlock& hostState, const juce::MemoryBlock& document)
    {
        const auto text = hostState.toString();
        const auto key = juce::String (lv2Uri()) + ":StateString>";
        const auto start = text.indexOf (key);
        const auto open = text.indexOf (start, "\"");
        const auto close = text.indexOf (open + 1, "\"");
        const auto replaced = text.substring (0, open + 1) + document.toBase64Encoding() + text.substring (close);
        return juce::MemoryBlock (replaced.toRawUTF8(), replaced.getNumBytesAsUTF8());
    }

    /** A VST3 host state whose component state is `document`. */
    inline juce::MemoryBlock vst3StateWithDocument (const juce::MemoryBlock& document)
    {
        juce::XmlElement state ("VST3PluginState");
        state.createNewChildElement ("IComponent")->addTextElement (document.toBase64Encoding());
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (state, block);
        return block;
    }


    /** The plug-in's document with its window's analyser drawer open. */
    inline juce::MemoryBlock withAnalyserOpen (const juce::MemoryBlock& document)
    {
        auto xml = juce::AudioProcessor::getXmlFromBinary (document.getData(), (int) document.getSize());
        juce::MemoryBlock result;
        if (xml != nullptr)
        {
            xml->setAttribute ("analyserOpen", 1);
            juce::AudioProcessor::copyXmlToBinary (*xml, result);
        }
        return result;
    }

    /** A plug-in (VST3 or LV2) whose saved state says the drawer is open, restored. */
    inline void openAnalyserThroughTheState (juce::AudioPluginInstance& plugin, bool lv2)
    {
        juce::MemoryBlock hostState;
        plugin.getStateInformation (hostState);
        const auto document = withAnalyserOpen (lv2 ? documentFromLv2State (hostState) : documentFromVst3State (hostState));
        const auto carried = lv2 ? withLv2Document (hostState, document) : vst3StateWithDocument (document);
        plugin.setStateInformation (carried.getData(), (int) carried.getSize());
    }
} // namespace tarnwick_host
