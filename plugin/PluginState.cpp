// The A/B slots and the saved state document. Message thread only.

#include "plugin/PluginProcessor.h"

#include "plugin/FactoryPresets.h"

#include <cmath>
#include <cstdlib>

namespace
{
    const juce::Identifier rootType ("TarnwickFullState");
    const juce::Identifier slotAType ("SlotA");
    const juce::Identifier slotBType ("SlotB");
    const juce::Identifier parametersType ("Parameters");
    const juce::Identifier paramType ("PARAM");
    const juce::Identifier idProperty ("id");
    const juce::Identifier valueProperty ("value");
    const juce::Identifier activeSlotProperty ("activeSlot");
    const juce::Identifier editorScaleProperty ("editorScale");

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

    /** The XML text of a block written by getStateInformation, or nullptr if it is not one. */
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

        // JUCE's XML reader decodes UTF-8 without bounds checks: a broken multi-byte sequence at
        // the end of a damaged block would make it read past the text. Ours is always valid UTF-8.
        const auto* text = reinterpret_cast<const char*> (bytes + 8);
        if (! isWithinOurDocumentsShape (text, (size_t) length)
            || ! juce::CharPointer_UTF8::isValidString (text, (int) length))
            return nullptr;

        return juce::parseXML (juce::String::fromUTF8 (text, (int) length));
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

void TarnwickAudioProcessor::applyToLiveParameters (const juce::ValueTree& slot)
{
    ++*savedStateApplications;
    parameters.replaceState (slot);

    // On the message thread the window has seen every change by now. From another thread the
    // changes reach the window through messages already queued; a message posted after them ends
    // the restore once they are delivered.
    auto* messageManager = juce::MessageManager::getInstanceWithoutCreating();

    if (messageManager == nullptr || messageManager->isThisTheMessageThread())
        --*savedStateApplications;
    else if (! juce::MessageManager::callAsync ([count = savedStateApplications] { --*count; }))
        --*savedStateApplications;
}

void TarnwickAudioProcessor::copyActiveSlotToOther()
{
    const juce::ScopedLock lock (slotLock);
    slotTree (activeSlot.load() == ABSlot::A ? ABSlot::B : ABSlot::A) = parameters.copyState();
}

//==============================================================================
void TarnwickAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const juce::ScopedLock lock (slotLock);
    slotTree (activeSlot.load()) = parameters.copyState();

    juce::ValueTree root (rootType);
    root.setProperty (activeSlotProperty, activeSlot.load() == ABSlot::A ? "A" : "B", nullptr);
    root.setProperty (editorScaleProperty, (double) editorScale.load(), nullptr);

    juce::ValueTree a (slotAType);
    a.appendChild (slotA.createCopy(), nullptr);
    root.appendChild (a, nullptr);

    juce::ValueTree b (slotBType);
    b.appendChild (slotB.createCopy(), nullptr);
    root.appendChild (b, nullptr);

    if (auto xml = root.createXml())
        copyXmlToBinary (*xml, destData);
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

bool TarnwickAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    // Everything is checked before anything changes: a block that is not our document is ignored.
    const auto xml = parseStateBlock (data, sizeInBytes);

    if (xml == nullptr || ! xml->hasTagName (rootType.toString()))
        return false;

    const auto slotName = xml->getStringAttribute (activeSlotProperty);

    if (slotName != "A" && slotName != "B")
        return false;

    const auto* slotAElement = xml->getChildByName (slotAType);
    const auto* slotBElement = xml->getChildByName (slotBType);

    if (slotAElement == nullptr || slotBElement == nullptr)
        return false;

    auto newSlotA = sanitisedSlotFromXml (*slotAElement);
    auto newSlotB = sanitisedSlotFromXml (*slotBElement);

    if (! newSlotA.isValid() || ! newSlotB.isValid())
        return false;

    const juce::ScopedLock lock (slotLock);

    if (auto scale = parseStrictNumber (xml->getStringAttribute (editorScaleProperty)))
        if (*scale > 0.0 && std::isfinite ((float) *scale))
            editorScale.store ((float) *scale);

    slotA = newSlotA;
    slotB = newSlotB;
    activeSlot.store (slotName == "A" ? ABSlot::A : ABSlot::B);

    // The live parameters follow the active slot through the host-notifying path.
    applyToLiveParameters (slotTree (activeSlot.load()));
    return true;
}
