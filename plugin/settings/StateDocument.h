#pragma once

// The documents the plug-in's settings travel in, read and written with no processor:
//
//  - a session ("TarnwickFullState"): which slot is live, the window's scale (and its analyser
//    drawer, when open), and both slots' parameters. What a host saves with its project, and what
//    the clipboard carries (without the window).
//  - a preset ("TarnwickPreset"): one slot's parameters, nothing else. What preset files carry.
//
// Each is wrapped in JUCE's XML-in-binary block ("VC2!", the text's length, the text, a zero byte).
// Everything read is from a stranger: the text is screened before the XML reader sees it, and
// every slot is rebuilt from the parameter table, so what comes out is always complete and legal.

#include "plugin/settings/ParameterText.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <optional>

/** The two complete parameter snapshots the user can flip between. */
enum class ABSlot
{
    A = 0,
    B = 1
};

namespace tarnwick::state
{
    /** What belongs to the window rather than to the sound. */
    struct WindowValues
    {
        float scale = 1.0f;
        bool analyserOpen = false;
    };

    /** A document, screened. */
    struct Document
    {
        bool isPreset = false;

        juce::ValueTree preset;        // a preset's one slot
        juce::ValueTree slotA, slotB;  // a session's two
        ABSlot active = ABSlot::A;

        // A session's window values, where it carries them: the clipboard's text carries none; a
        // session from before the analyser drawer carries a scale, and then the drawer is closed.
        std::optional<float> editorScale;
        std::optional<bool> analyserOpen;
    };

    /** The document in a block, screened; or why not, changing nothing. */
    juce::Result readBlock (const void* data, int sizeInBytes, Document& document);

    /** The document in a text (the clipboard's, or a block's text), screened; or why not. */
    juce::Result readText (const juce::String& text, Document& document);

    /** The session document; with the window's values, or, for the clipboard, without. */
    std::unique_ptr<juce::XmlElement> sessionXml (const juce::ValueTree& slotA, const juce::ValueTree& slotB, ABSlot active,
                                                  const WindowValues* window);

    /** The preset document for one slot. */
    std::unique_ptr<juce::XmlElement> presetXml (const juce::ValueTree& slot);

    /** A slot holding these values, as the live state holds them. */
    juce::ValueTree slotOf (const ParameterValues& values);

    /** Every parameter's value in a screened slot, in host order. */
    ParameterValues valuesOf (const juce::ValueTree& slot);

    /** A document wrapped in the block hosts store. */
    juce::MemoryBlock toBlock (const juce::XmlElement& document);
} // namespace tarnwick::state
