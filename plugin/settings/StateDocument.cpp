#include "plugin/settings/StateDocument.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tarnwick::state
{
    namespace
    {
        const juce::Identifier sessionType ("TarnwickFullState");
        const juce::Identifier presetType ("TarnwickPreset");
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

        /** A linear look at the text before the framework's XML reader sees it. That reader
            recurses once per level of nesting and expands the entities a DTD declares without limit,
            so a block of a few bytes could exhaust a host thread's stack or memory. Our documents
            are a few KB, four levels deep, with no DTD, comment or CDATA section: anything far from
            that is not ours. */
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

        /** The XML in a text, or nullptr if the text cannot be one of ours. */
        std::unique_ptr<juce::XmlElement> parseText (const char* text, size_t length)
        {
            // JUCE's XML reader decodes UTF-8 without bounds checks: a broken multi-byte sequence at
            // the end of a damaged block would make it read past the text. Ours is always valid UTF-8.
            if (length == 0 || ! isWithinOurDocumentsShape (text, length)
                || ! juce::CharPointer_UTF8::isValidString (text, (int) length))
                return nullptr;

            return juce::parseXML (juce::String::fromUTF8 (text, (int) length));
        }

        /** The XML in a block, or nullptr if it is not one of ours. */
        std::unique_ptr<juce::XmlElement> parseBlock (const void* data, int sizeInBytes)
        {
            if (data == nullptr || sizeInBytes < 9)
                return nullptr;

            const auto* bytes = static_cast<const juce::uint8*> (data);

            if (juce::ByteOrder::littleEndianInt (bytes) != xmlBinaryMagic)
                return nullptr;

            const auto length = (juce::uint64) juce::ByteOrder::littleEndianInt (bytes + 4);

            if (length == 0 || length + 8 > (juce::uint64) sizeInBytes)
                return nullptr;

            return parseText (reinterpret_cast<const char*> (bytes + 8), (size_t) length);
        }

        /** A complete slot from a saved element's "Parameters" child, or an invalid tree if it has
            none. A missing or non-numeric value takes the default, unknown IDs are dropped, and every
            value is clamped and snapped as the parameter itself would hold it. */
        juce::ValueTree slotFromXml (const juce::XmlElement& holder)
        {
            const auto* saved = holder.getChildByName (parametersType);
            if (saved == nullptr)
                return {};

            ParameterValues values {};
            for (size_t i = 0; i < values.size(); ++i)
            {
                const auto& row = parameterTable[i];
                values[i] = legalValue (row, row.defaultValue);

                for (auto* child : saved->getChildWithTagNameIterator (paramType))
                {
                    if (child->getStringAttribute (idProperty) == row.id)
                    {
                        if (auto v = parseStrictNumber (child->getStringAttribute (valueProperty)))
                            values[i] = legalValue (row, *v);
                        break;
                    }
                }
            }
            return slotOf (values);
        }

        juce::Result screen (const juce::XmlElement* xml, Document& document)
        {
            if (xml != nullptr && xml->hasTagName (presetType.toString()))
            {
                document.isPreset = true;
                document.preset = slotFromXml (*xml);
                return document.preset.isValid() ? juce::Result::ok() : juce::Result::fail ("the preset holds no parameters");
            }

            if (xml == nullptr || ! xml->hasTagName (sessionType.toString()))
                return juce::Result::fail ("not a Tarnwick state");

            const auto slotName = xml->getStringAttribute (activeSlotProperty);

            if (slotName != "A" && slotName != "B")
                return juce::Result::fail ("the state names no active slot");

            const auto* slotAElement = xml->getChildByName (slotAType);
            const auto* slotBElement = xml->getChildByName (slotBType);

            if (slotAElement == nullptr || slotBElement == nullptr)
                return juce::Result::fail ("the state lacks slot A or B");

            document.slotA = slotFromXml (*slotAElement);
            document.slotB = slotFromXml (*slotBElement);

            if (! document.slotA.isValid() || ! document.slotB.isValid())
                return juce::Result::fail ("a slot of the state holds no parameters");

            document.active = slotName == "A" ? ABSlot::A : ABSlot::B;

            // A saved session carries the window (its scale), and the drawer is open only if it
            // says so: a session from before the analyser opens closed. The clipboard's text
            // carries no window. A scale that is not a positive number is not one.
            if (auto scale = parseStrictNumber (xml->getStringAttribute (editorScaleProperty)))
                if (*scale > 0.0 && std::isfinite ((float) *scale))
                    document.editorScale = (float) *scale;

            if (xml->hasAttribute (editorScaleProperty.toString()))
                document.analyserOpen = parseStrictNumber (xml->getStringAttribute (analyserOpenProperty)).value_or (0.0) == 1.0;

            return juce::Result::ok();
        }
    } // namespace

    juce::Result readBlock (const void* data, int sizeInBytes, Document& document)
    {
        Document screened;
        const auto result = screen (parseBlock (data, sizeInBytes).get(), screened);
        if (result.wasOk())
            document = screened;
        return result;
    }

    juce::Result readText (const juce::String& text, Document& document)
    {
        if (text.trim().isEmpty())
            return juce::Result::fail ("there is no text to paste");

        const auto utf8 = text.toUTF8();
        const auto xml = parseText (utf8.getAddress(), utf8.sizeInBytes() - 1);
        if (xml == nullptr)
            return juce::Result::fail ("the text is not a Tarnwick state");

        Document screened;
        const auto result = screen (xml.get(), screened);
        if (result.wasOk())
            document = screened;
        return result;
    }

    std::unique_ptr<juce::XmlElement> sessionXml (const juce::ValueTree& slotA, const juce::ValueTree& slotB, ABSlot active,
                                                  const WindowValues* window)
    {
        juce::ValueTree root (sessionType);
        root.setProperty (activeSlotProperty, active == ABSlot::A ? "A" : "B", nullptr);

        if (window != nullptr)
        {
            root.setProperty (editorScaleProperty, (double) window->scale, nullptr);

            // Only when open: a closed window writes the document it always wrote.
            if (window->analyserOpen)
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

    std::unique_ptr<juce::XmlElement> presetXml (const juce::ValueTree& slot)
    {
        juce::ValueTree root (presetType);
        root.appendChild (slot.createCopy(), nullptr);
        return root.createXml();
    }

    /** A slot with one PARAM per parameter, in the order JUCE's parameter tree keeps them (by
        ID, byte by byte), so a slot reads and writes exactly as the live state does. */
    juce::ValueTree slotOf (const ParameterValues& values)
    {
        static const auto byId = []
        {
            std::array<size_t, param::count> order {};
            for (size_t i = 0; i < order.size(); ++i)
                order[i] = i;
            std::sort (order.begin(), order.end(),
                       [] (size_t a, size_t b) { return std::strcmp (parameterTable[a].id, parameterTable[b].id) < 0; });
            return order;
        }();

        juce::ValueTree slot (parametersType);
        for (const auto i : byId)
        {
            juce::ValueTree param (paramType);
            param.setProperty (idProperty, juce::String (parameterTable[i].id), nullptr);
            param.setProperty (valueProperty, (double) values[i], nullptr);
            slot.appendChild (param, nullptr);
        }
        return slot;
    }

    ParameterValues valuesOf (const juce::ValueTree& slot)
    {
        ParameterValues values = defaultValues();
        for (size_t i = 0; i < values.size(); ++i)
        {
            const auto param = slot.getChildWithProperty (idProperty, juce::String (parameterTable[i].id));
            if (param.isValid())
                values[i] = (float) (double) param.getProperty (valueProperty);
        }
        return values;
    }

    juce::MemoryBlock toBlock (const juce::XmlElement& document)
    {
        juce::MemoryBlock block;
        juce::AudioProcessor::copyXmlToBinary (document, block);
        return block;
    }
} // namespace tarnwick::state
