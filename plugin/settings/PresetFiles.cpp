/*
 * Maps preset names to file stems and back, and writes and reads the two preset file forms around
 * a plug-in state block. fileStemFor and nameFromStem share needsEscape, so a stem decodes only
 * escapes the writer could have made, and checkName measures a name through fileStemFor. vstPreset
 * lays out header, chunks and chunk list, then writes the list's offset into the header once it is
 * known. stateOfVstPreset walks that layout back, and both use componentClassId so they agree. The
 * LV2 writers join turtlePrefixes, presetHeader, turtlePorts and turtleState, while
 * stateOfLv2Preset finds the state string by plain text search.
 */
#include "plugin/settings/PresetFiles.h"

#include <cctype>
#include <charconv>

namespace tarnwick::preset_files
{
    namespace
    {
        /** Characters written as %XX in a file name: the escape itself, path separators, and what
            other systems refuse (a preset folder may be shared with one). */
        bool needsEscape (juce::juce_wchar c) noexcept
        {
            return juce::String ("%/\\:*?\"<>|").containsChar (c);
        }

        int hexValue (juce::juce_wchar c) noexcept
        {
            // Gives -1 for anything that is not a hex digit, which nameFromStem tests for.
            return juce::CharacterFunctions::getHexDigitValue (c);
        }
    } // namespace

    juce::Result checkName (const juce::String& name)
    {
        const auto trimmed = name.trim();
        if (trimmed.isEmpty())
            return juce::Result::fail ("a preset needs a name");
        // Counted in characters here and in stem bytes below: 64 characters of four UTF-8 bytes
        // each pass this test but make a 256-byte stem, which fails.
        if (trimmed.length() > maxNameLength)
            return juce::Result::fail ("a preset name has at most " + juce::String (maxNameLength) + " characters");
        // Refuses tab, newline and the other codes below 0x20, and DEL, none of which the escapes
        // cover.
        for (auto p = trimmed.getCharPointer(); ! p.isEmpty(); ++p)
            if (*p < 0x20 || *p == 0x7f)
                return juce::Result::fail ("a preset name cannot hold control characters");
        // Every file system here takes 255 bytes a name: room for the escapes, the extension and a
        // temporary file's suffix.
        if (fileStemFor (trimmed).getNumBytesAsUTF8() > maxStemBytes)
            return juce::Result::fail ("this name is too long for a file name");
        return juce::Result::ok();
    }

    juce::String fileStemFor (const juce::String& name)
    {
        juce::String stem;
        bool first = true;
        // first is cleared after one character, so only a leading dot is escaped: ".hidden"
        // becomes "%2Ehidden" and "a.b" stays. Every escaped character is ASCII, so two uppercase
        // hex digits suffice, as in '"' written "%22".
        for (auto p = name.getCharPointer(); ! p.isEmpty(); ++p, first = false)
        {
            const auto c = *p;
            if (needsEscape (c) || (first && c == '.'))
                stem << "%" << juce::String::toHexString ((int) c).paddedLeft ('0', 2).toUpperCase();
            else
                stem << juce::String::charToString (c);
        }
        return stem;
    }

    juce::String nameFromStem (const juce::String& stem)
    {
        // Only the escapes fileStemFor writes are read back; any other '%' is the name's own, so a
        // file named by someone else ("50% wet") reads as it is and writes back to the same name.
        juce::String name;
        const auto length = stem.length();
        for (int i = 0; i < length; ++i)
        {
            const auto c = stem[i];
            // Decoded only when both following characters are uppercase hex and give a character
            // fileStemFor escapes at this place: "%2F" gives '/', while "%2f", "%41" and a "%2E"
            // past the start stay as written. The bound still allows an escape in the last three
            // characters.
            if (c == '%' && i + 2 < length)
            {
                const int high = hexValue (stem[i + 1]), low = hexValue (stem[i + 2]);
                const auto decoded = (juce::juce_wchar) (high * 16 + low);
                const auto digits = stem.substring (i + 1, i + 3);
                const bool ours = high >= 0 && low >= 0 && digits == digits.toUpperCase()
                                  && (needsEscape (decoded) || (i == 0 && decoded == '.'));
                if (ours)
                {
                    name << juce::String::charToString (decoded);
                    i += 2;
                    continue;
                }
            }
            name << juce::String::charToString (c);
        }
        return name;
    }

    //==============================================================================
    namespace
    {
        // The class ID JUCE's VST3 wrapper gives the processor component: ABCDEF01 9182FAEB, then
        // the manufacturer code and the plug-in code, as 32 hex characters.
        juce::String componentClassId()
        {
            // Each 32-bit code becomes eight zero-padded hex digits, so the two codes and the two
            // fixed parts make 32 characters.
            const auto hex = [] (juce::uint32 code) { return juce::String::toHexString ((juce::int64) code).paddedLeft ('0', 8); };
            return ("ABCDEF01" "9182FAEB" + hex (JucePlugin_ManufacturerCode) + hex (JucePlugin_PluginCode)).toUpperCase();
        }

        // The header is 48 bytes ("VST3", the version, the 32-character class ID, the 8-byte list
        // offset); a list entry is a 4-byte ID, an 8-byte offset and an 8-byte size, 20 bytes.
        constexpr size_t headerSize = 4 + 4 + 32 + 8;
        constexpr size_t listEntrySize = 4 + 8 + 8;
    } // namespace

    juce::MemoryBlock vstPreset (const juce::MemoryBlock& stateBlock, const juce::String& comment)
    {
        juce::XmlElement info ("MetaInfo");
        const auto attribute = [&info] (const char* id, const juce::String& value)
        {
            auto* a = info.createNewChildElement ("Attr");
            a->setAttribute ("id", id);
            a->setAttribute ("value", value);
            a->setAttribute ("type", "string");
            a->setAttribute ("flags", "writeProtected");
        };
        attribute ("MediaType", "VstPreset");
        attribute ("PlugInName", JucePlugin_Name);
        attribute ("PlugInCategory", "Fx|Dynamics");
        if (comment.isNotEmpty())
            attribute ("MediaComment", comment);
        const auto infoText = info.toString().toStdString();

        // Multi-byte numbers are little-endian.
        juce::MemoryOutputStream out;
        out.write ("VST3", 4);
        out.writeInt (1);
        const auto classId = componentClassId();
        jassert (classId.length() == 32);
        out.write (classId.toRawUTF8(), 32);
        // The list offset belongs at byte 40 but is known only after the chunks, so zero is
        // written now and overwritten once the file is complete.
        const auto listOffsetPosition = out.getPosition();
        out.writeInt64 (0);

        struct Chunk { const char* id; juce::int64 offset, size; };
        std::vector<Chunk> chunks;
        // Offsets are file positions: with a 1000-byte state, Comp starts at 48, Info at 1048, and
        // the list follows Info.
        chunks.push_back ({ "Comp", (juce::int64) out.getPosition(), (juce::int64) stateBlock.getSize() });
        out.write (stateBlock.getData(), stateBlock.getSize());
        chunks.push_back ({ "Info", (juce::int64) out.getPosition(), (juce::int64) infoText.size() });
        out.write (infoText.data(), infoText.size());

        const auto listOffset = (juce::int64) out.getPosition();
        out.write ("List", 4);
        out.writeInt ((int) chunks.size());
        for (const auto& c : chunks)
        {
            out.write (c.id, 4);
            out.writeInt64 (c.offset);
            out.writeInt64 (c.size);
        }

        juce::MemoryBlock file (out.getData(), out.getDataSize());
        // Made little-endian on any host, then copied over the zeros at byte 40.
        const auto littleEndianOffset = juce::ByteOrder::swapIfBigEndian ((juce::uint64) listOffset);
        file.copyFrom (&littleEndianOffset, (int) listOffsetPosition, sizeof (littleEndianOffset));
        return file;
    }

    juce::Result stateOfVstPreset (const void* data, size_t size, juce::MemoryBlock& stateBlock)
    {
        const auto* bytes = static_cast<const char*> (data);
        // Requiring 48 bytes first keeps the class ID and list offset read below inside the data.
        if (bytes == nullptr || size < headerSize || std::memcmp (bytes, "VST3", 4) != 0)
            return juce::Result::fail ("not a VST3 preset");
        if ((juce::int64) size > maxFileSize)
            return juce::Result::fail ("too large for a preset");

        // The class ID, compared as bytes: a stranger's file may hold anything there.
        const auto classId = componentClassId();
        // Case is ignored because the written ID is uppercase while another writer's may not be.
        for (int i = 0; i < 32; ++i)
            if (std::tolower ((unsigned char) bytes[8 + i]) != std::tolower ((unsigned char) classId[i]))
                return juce::Result::fail ("a preset for another plug-in");

        const juce::uint64 listOffset = juce::ByteOrder::littleEndianInt64 (bytes + 40);
        // Unsigned, so an offset that would be negative as a signed number is huge and fails; at
        // most size - 8 leaves room for "List" and its count, and size is at least 48, so the
        // subtraction cannot wrap.
        if (listOffset < headerSize || listOffset > size - 8 || std::memcmp (bytes + listOffset, "List", 4) != 0)
            return juce::Result::fail ("damaged: its list of chunks is missing");

        const auto count = juce::ByteOrder::littleEndianInt (bytes + listOffset + 4);
        const auto entries = listOffset + 8;
        // Divides rather than multiplying the count so nothing overflows: with size 100 and the
        // list at 60, entries start at 68 and (100 - 68) / 20 allows one entry.
        if ((juce::uint64) count > (size - entries) / listEntrySize)
            return juce::Result::fail ("damaged: its list of chunks runs past its end");

        // The first "Comp" entry is taken; "Info" and any other chunk are skipped.
        for (juce::uint32 i = 0; i < count; ++i)
        {
            const auto* entry = bytes + entries + i * listEntrySize;
            if (std::memcmp (entry, "Comp", 4) != 0)
                continue;

            const juce::uint64 offset = juce::ByteOrder::littleEndianInt64 (entry + 4);
            const juce::uint64 length = juce::ByteOrder::littleEndianInt64 (entry + 12);
            // offset > size is tested first so size - offset cannot wrap; a zero-length state
            // counts as damaged.
            if (length == 0 || offset > size || length > size - offset)
                return juce::Result::fail ("damaged: its state runs past its end");

            stateBlock.replaceAll (bytes + offset, (size_t) length);
            return juce::Result::ok();
        }
        return juce::Result::fail ("it holds no plug-in state");
    }

    //==============================================================================
    juce::String turtleString (const juce::String& text)
    {
        // Backslashes are doubled first, so those added by the later replacements are not doubled
        // again: a"b becomes "a\"b".
        return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"").replace ("\n", "\\n").replace ("\r", "\\r") + "\"";
    }

    juce::String turtleNumber (float value)
    {
        char text[32] {};
        // With no precision given, to_chars writes the shortest text that reads back to the same
        // float, keeping the buffer's last byte free: 1.0f gives "1", returned as "1.0", while
        // "0.5" and "1e+20" stay as they are.
        const auto result = std::to_chars (text, text + sizeof (text) - 1, value);
        juce::String number (text, (size_t) (result.ptr - text));
        return number.containsAnyOf (".e") ? number : number + ".0";
    }

    juce::String turtlePorts (const ParameterValues& values)
    {
        // Entries form one Turtle object list joined by " , ", value i paired with
        // parameterTable[i].id, so values must be in table order.
        juce::String ports ("lv2:port ");
        for (size_t i = 0; i < values.size(); ++i)
            ports << (i == 0 ? "[\n" : " , [\n")
                  << "\t\tlv2:symbol " << turtleString (parameterTable[i].id) << " ;\n"
                  << "\t\tpset:value " << turtleNumber (values[i]) << "\n"
                  << "\t]";
        return ports;
    }

    juce::String turtleState (const juce::String& pluginUri, const juce::MemoryBlock& stateBlock)
    {
        // toBase64Encoding writes JUCE's own form (size, dot, characters), the form
        // stateOfLv2Preset checks and decodes.
        return "state:state [\n\t\t<" + pluginUri + ":StateString> " + turtleString (stateBlock.toBase64Encoding()) + "\n\t]";
    }

    juce::String turtlePrefixes()
    {
        return "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
               "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
               "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
               "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";
    }

    juce::String presetHeader (const juce::String& subject, const juce::String& pluginUri, const juce::String& name)
    {
        // Ends with " ;" so the caller adds further predicates and closes with " ."; lv2Preset
        // passes "<>", the file's own IRI.
        return subject + "\n"
                         "\ta pset:Preset ;\n"
                         "\tlv2:appliesTo <" + pluginUri + "> ;\n"
                         "\trdfs:label " + turtleString (name) + " ;\n";
    }

    juce::String lv2Manifest (const juce::String& pluginUri)
    {
        // The preset is the file itself, as LV2 hosts save theirs: its URI is unique to the bundle.
        return turtlePrefixes()
               + "<preset.ttl>\n"
                 "\ta pset:Preset ;\n"
                 "\tlv2:appliesTo <" + pluginUri + "> ;\n"
                 "\trdfs:seeAlso <preset.ttl> .\n";
    }

    juce::String lv2Preset (const juce::String& pluginUri, const juce::String& name, const ParameterValues& values,
                            const juce::MemoryBlock& stateBlock)
    {
        // The ports and the state give the same live slot: hosts that set ports only (Audacity) and
        // hosts that restore state load the same sound.
        return turtlePrefixes() + presetHeader ("<>", pluginUri, name)
               + "\t" + turtlePorts (values) + " ;\n"
                 "\t" + turtleState (pluginUri, stateBlock) + " .\n";
    }

    juce::Result stateOfLv2Preset (const juce::String& text, const juce::String& pluginUri, juce::MemoryBlock& stateBlock)
    {
        // A text search, not a Turtle parse: either the prefixed or the full IRI form of the
        // preset type is accepted.
        if (! text.contains ("pset:Preset") && ! text.contains ("<http://lv2plug.in/ns/ext/presets#Preset>"))
            return juce::Result::fail ("not an LV2 preset");
        if (! text.contains ("<" + pluginUri + ">"))
            return juce::Result::fail ("a preset for another plug-in");

        // The state's one value: the key, then a quoted base64 text. Nothing else is looked at.
        const auto key = "<" + pluginUri + ":StateString>";
        const auto at = text.indexOf (key);
        if (at < 0)
            return juce::Result::fail ("it holds no plug-in state");

        const auto rest = text.substring (at + key.length()).trimStart();
        if (! rest.startsWithChar ('"'))
            return juce::Result::fail ("damaged: its state is not a text");
        const auto encoded = rest.substring (1).upToFirstOccurrenceOf ("\"", false, false);
        // With no closing quote upToFirstOccurrenceOf returns all of it, one character shorter
        // than rest; JUCE's base64 characters hold no quote, so the first quote ends the value.
        if (encoded.length() == rest.length() - 1)
            return juce::Result::fail ("damaged: its state does not end");

        // JUCE's form: the decoded size, a dot, then six bits a character. The size is checked
        // against the characters before anything is allocated for it.
        const auto sizeText = encoded.upToFirstOccurrenceOf (".", false, false);
        const auto characters = encoded.fromFirstOccurrenceOf (".", false, false);
        // At most seven digits, and no more bytes than the characters carry plus one: 100
        // characters allow 100 * 6 / 8 + 1 = 76 bytes, so a larger claimed size fails before
        // fromBase64Encoding runs.
        if (sizeText.isEmpty() || sizeText.length() > 7 || ! sizeText.containsOnly ("0123456789")
            || ! characters.containsOnly (".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+")
            || (juce::int64) sizeText.getLargeIntValue() > (juce::int64) characters.length() * 6 / 8 + 1
            || ! stateBlock.fromBase64Encoding (encoded))
            return juce::Result::fail ("damaged: its state does not decode");
        return juce::Result::ok();
    }
} // namespace tarnwick::preset_files
