// The A/B slots and the saved state document. Message thread only.

#include "plugin/PluginProcessor.h"

#include "plugin/FactoryPresets.h"

#include <cmath>
#include <cstdlib>

namespace
{
    const juce::Identifier rootType ("TarnwickFullState");   // a session: both slots and the window
    const juce::Identifier presetType ("TarnwickPreset");    // a preset: one slot's settings
    const juce::Identifier slotAType ("SlotA");
    const juce::Identifier slotBType ("SlotB");
    const juce::Identifier parametersType ("Parameters");
    const juce::Identifier paramType ("PARAM");
    const juce::Identifier idProperty ("id");
    const juce::Identifier valueProperty ("value");
    const juce::Identifier activeSlotProperty ("activeSlot");
    const juce::Identifier editorScaleProperty ("editorScale");
    const juce::Identifier analyserOpenProperty ("analyserOpen");

    constexpr juce::uint32 xmlBinaryMagic = 0x21324356; // "VC2!" read little-endian

    using tarnwick::parseStrictNumber;

    /** A linear look at the text before the framework's XML reader sees it. That reader recurses
        once per level of nesting and expands the entities a DTD declares without limit, so a block
        of a few bytes could exhaust a host thread's stack or memory. Our document is a few KB, four
        levels deep, with no DTD, comment or CDATA section: anything far from that is not ours. */
    bool isWithinOurDocumentsShape (const char* text, size_t length) noexcept
    {
        constexpr size_t maxLength = 256 * 1024;  // a saved state is about 4 KB
        constexpr int maxDepth = 8;               // ours nests 4 deep
        constexpr int maxElements = 4096;         // ours has 71

        if (length > maxLength)
            return false;

        int depth = 0, elements = 0;

        for (size_t i = 0; i < length; ++i)
        {
            if (text[i] != '<')
                continue;

            if (i + 1 >= length)
                return false;

            const char next = text[i + 1];

            if (next == '!')  // <!DOCTYPE, <!ENTITY, comments, CDATA
                return false;

            if (next == '?')  // the XML declaration
                continue;

            if (next == '/')
            {
                if (--depth < 0)
                    return false;
                continue;
            }

            // An opening tag: its end is the first '>' outside a quoted attribute value.
            char quote = 0;
            size_t end = i + 1;

            for (; end < length; ++end)
            {
                const char c = text[end];

                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
            }

            if (end >= length || ++elements > maxElements)
                return false;

            if (text[end - 1] != '/' && ++depth > maxDepth)
                return false;

            i = end;
        }

        return true;
    }

    /** The document in a text, or nullptr if the text cannot be one of ours. */
    std::unique_ptr<juce::XmlElement> parseStateText (const char* text, size_t length)
    {
        // JUCE's XML reader decodes UTF-8 without bounds checks: a broken multi-byte sequence at
        // the end of a damaged block would make it read past the text. Ours is always valid UTF-8.
        if (length == 0 || ! isWithinOurDocumentsShape (text, length)
            || ! juce::CharPointer_UTF8::isValidString (text, (int) length))
            return nullptr;

        return juce::parseXML (juce::String::fromUTF8 (text, (int) length));
    }

    /** The document in a block written by getStateInformation, or nullptr if it is not one. */
    std::unique_ptr<juce::XmlElement> parseStateBlock (const void* data, int sizeInBytes)
    {
        if (data == nullptr || sizeInBytes < 9)
            return nullptr;

        const auto* bytes = static_cast<const juce::uint8*> (data);

        if (juce::ByteOrder::littleEndianInt (bytes) != xmlBinaryMagic)
            return nullptr;

        const auto length = (juce::uint64) juce::ByteOrder::littleEndianInt (bytes + 4);

        if (length == 0 || length + 8 > (juce::uint64) sizeInBytes)
            return nullptr;

        return parseStateText (reinterpret_cast<const char*> (bytes + 8), (size_t) length);
    }
} // namespace

//==============================================================================
void TarnwickAudioProcessor::switchToSlot (ABSlot slot)
{
    const juce::ScopedLock lock (slotLock);

    if (slot == activeSlot.load())
        return;

    slotTree (activeSlot.load()) = parameters.copyState();
    activeSlot.store (slot);
    applyToLiveParameters (slotTree (slot));
}

template <typename Apply>
void TarnwickAudioProcessor::asSavedState (Apply&& apply)
{
    ++*savedStateApplications;
    apply();

    // On the message thread the window has seen every change by now. From another thread the
    // changes reach the window through messages already queued; a message posted after them ends
    // the restore once they are delivered.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        --*savedStateApplications;
    else if (! juce::MessageManager::callAsync ([count = savedStateApplications] { --*count; }))
        --*savedStateApplications;
}

void TarnwickAudioProcessor::applyToLiveParameters (const juce::ValueTree& slot)
{
    asSavedState ([&] { parameters.replaceState (slot); });
}

void TarnwickAudioProcessor::setParametersAsGestures (const std::array<float, tarnwick::param::count>& values)
{
    asSavedState ([&]
    {
        for (size_t i = 0; i < values.size(); ++i)
        {
            if (auto* param = parameters.getParameter (tarnwick::parameterTable[i].id))
            {
                param->beginChangeGesture();
                param->setValueNotifyingHost (param->convertTo0to1 (values[i]));
                param->endChangeGesture();
            }
        }
    });
}

void TarnwickAudioProcessor::resetToDefaults()
{
    std::array<float, tarnwick::param::count> defaults {};
    for (size_t i = 0; i < defaults.size(); ++i)
        defaults[i] = tarnwick::parameterTable[i].defaultValue;
    setParametersAsGestures (defaults);
}

void TarnwickAudioProcessor::copyActiveSlotToOther()
{
    const juce::ScopedLock lock (slotLock);
    slotTree (activeSlot.load() == ABSlot::A ? ABSlot::B : ABSlot::A) = parameters.copyState();
}

//==============================================================================
std::unique_ptr<juce::XmlElement> TarnwickAudioProcessor::stateDocument (bool withWindow)
{
    const juce::ScopedLock lock (slotLock);
    slotTree (activeSlot.load()) = parameters.copyState();

    juce::ValueTree root (rootType);
    root.setProperty (activeSlotProperty, activeSlot.load() == ABSlot::A ? "A" : "B", nullptr);

    if (withWindow)
    {
        root.setProperty (editorScaleProperty, (double) editorScale.load(), nullptr);

        // Only when open: a closed window writes the document it always wrote.
        if (analyserOpen.load())
            root.setProperty (analyserOpenProperty, 1, nullptr);
    }

    juce::ValueTree a (slotAType);
    a.appendChild (slotA.createCopy(), nullptr);
    root.appendChild (a, nullptr);

    juce::ValueTree b (slotBType);
    b.appendChild (slotB.createCopy(), nullptr);
    root.appendChild (b, nullptr);

    return root.createXml();
}

void TarnwickAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    if (auto xml = stateDocument (true))
        copyXmlToBinary (*xml, destData);
}

void TarnwickAudioProcessor::getPresetState (juce::MemoryBlock& destData)
{
    juce::ValueTree root (presetType);
    root.appendChild (parameters.copyState(), nullptr);

    if (auto xml = root.createXml())
        copyXmlToBinary (*xml, destData);
}

juce::String TarnwickAudioProcessor::getSettingsText()
{
    const auto xml = stateDocument (false);
    return xml != nullptr ? xml->toString() : juce::String();
}

juce::ValueTree TarnwickAudioProcessor::sanitisedSlotFromXml (const juce::XmlElement& slotElement)
{
    const auto* saved = slotElement.getChildByName (parametersType);

    if (saved == nullptr)
        return {};

    // Rebuild the slot from our own parameter list, in the order the parameter tree keeps its
    // children: a missing or non-numeric value takes the default, unknown ids are dropped, and every
    // value is clamped and snapped as the parameter itself would hold it.
    auto slot = parameters.copyState();

    for (auto param : slot)
    {
        const auto id = param.getProperty (idProperty).toString();
        const auto* row = tarnwick::findParameter (id.toRawUTF8());

        if (row == nullptr)
            continue;

        const juce::NormalisableRange<float> range (row->start, row->end, row->interval, row->skew);
        float value = range.snapToLegalValue (row->defaultValue);

        for (auto* child : saved->getChildWithTagNameIterator (paramType))
        {
            if (child->getStringAttribute (idProperty) == id)
            {
                if (auto v = parseStrictNumber (child->getStringAttribute (valueProperty)))
                {
                    const auto clamped = (float) juce::jlimit ((double) range.start, (double) range.end, *v);
                    value = range.snapToLegalValue (clamped);
                }
                break;
            }
        }

        param.setProperty (valueProperty, (double) value, nullptr);
    }

    return slot;
}

void TarnwickAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

juce::Result TarnwickAudioProcessor::screenState (const juce::XmlElement* xml, ScreenedState& screened)
{
    if (xml != nullptr && xml->hasTagName (presetType.toString()))
    {
        // A preset: the settings of one slot, for whichever slot is live. It names no slot and
        // carries nothing of the window.
        screened.preset = sanitisedSlotFromXml (*xml);
        if (! screened.preset.isValid())
            return juce::Result::fail ("the preset holds no parameters");
        return juce::Result::ok();
    }

    if (xml == nullptr || ! xml->hasTagName (rootType.toString()))
        return juce::Result::fail ("not a Tarnwick state");

    const auto slotName = xml->getStringAttribute (activeSlotProperty);

    if (slotName != "A" && slotName != "B")
        return juce::Result::fail ("the state names no active slot");

    const auto* slotAElement = xml->getChildByName (slotAType);
    const auto* slotBElement = xml->getChildByName (slotBType);

    if (slotAElement == nullptr || slotBElement == nullptr)
        return juce::Result::fail ("the state lacks slot A or B");

    screened.slotA = sanitisedSlotFromXml (*slotAElement);
    screened.slotB = sanitisedSlotFromXml (*slotBElement);

    if (! screened.slotA.isValid() || ! screened.slotB.isValid())
        return juce::Result::fail ("a slot of the state holds no parameters");

    screened.active = slotName == "A" ? ABSlot::A : ABSlot::B;

    if (auto scale = parseStrictNumber (xml->getStringAttribute (editorScaleProperty)))
        if (*scale > 0.0 && std::isfinite ((float) *scale))
            screened.editorScale = (float) *scale;

    // A saved state carries the window (its scale), and the drawer is open only if it says so: a
    // state from before the analyser opens closed. Settings alone (a factory preset, the
    // clipboard) carry no window and leave the drawer as it is.
    if (xml->hasAttribute (editorScaleProperty.toString()))
        screened.analyserOpen = parseStrictNumber (xml->getStringAttribute (analyserOpenProperty)).value_or (0.0) == 1.0;

    return juce::Result::ok();
}

void TarnwickAudioProcessor::applyScreened (const ScreenedState& screened)
{
    const juce::ScopedLock lock (slotLock);

    // A preset changes the live slot alone: the other slot, and which slot is live, stay as the
    // user left them, whether the preset came from the host's browser, a file or the window.
    if (screened.preset.isValid())
    {
        applyToLiveParameters (screened.preset);
        return;
    }

    if (screened.editorScale)
        editorScale.store (*screened.editorScale);
    if (screened.analyserOpen)
        analyserOpen.store (*screened.analyserOpen);

    slotA = screened.slotA;
    slotB = screened.slotB;
    activeSlot.store (screened.active);

    // The live parameters follow the active slot through the host-notifying path.
    applyToLiveParameters (slotTree (activeSlot.load()));
}

bool TarnwickAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    // Everything is checked before anything changes: a block that is not our document is ignored.
    ScreenedState screened;
    if (screenState (parseStateBlock (data, sizeInBytes).get(), screened).failed())
        return false;

    applyScreened (screened);
    return true;
}

juce::Result TarnwickAudioProcessor::pasteSettings (const juce::String& text)
{
    const auto utf8 = text.toUTF8();
    const auto length = utf8.sizeInBytes() - 1;

    if (text.trim().isEmpty())
        return juce::Result::fail ("there is no text to paste");

    const auto xml = parseStateText (utf8.getAddress(), length);
    if (xml == nullptr)
        return juce::Result::fail ("the text is not a Tarnwick state");

    ScreenedState screened;
    if (const auto screening = screenState (xml.get(), screened); screening.failed())
        return screening;

    // What belongs to the window stays as it is: the clipboard carries settings only.
    screened.editorScale.reset();
    screened.analyserOpen.reset();
    applyScreened (screened);
    return juce::Result::ok();
}
