// tarnwick-presets: writes the factory presets in the formats hosts read, at build time.
//
//   tarnwick-presets --vst3 FOLDER        one FOLDER/<Name>.vstpreset per preset
//   tarnwick-presets --lv2 BUNDLE URI     BUNDLE/presets.ttl, and the presets added to its manifest
//
// Each preset is applied to a fresh processor and its preset block (the live slot's settings) is
// what the files carry, so a preset loads with exactly the values the window's menu gives.

#include "plugin/FactoryPresets.h"
#include "plugin/PluginProcessor.h"

#include <charconv>
#include <iostream>

namespace
{
    struct Failure
    {
        juce::String message;
    };

    /** A preset as the files carry it: the live slot's settings as a preset document, and each
        parameter's value in its own units (what an LV2 preset gives the parameters' ports). */
    struct PresetContent
    {
        juce::MemoryBlock document;
        std::vector<std::pair<juce::String, float>> portValues;
    };

    PresetContent contentOf (const tarnwick::FactoryPreset& preset)
    {
        TarnwickAudioProcessor processor;
        if (const auto applied = tarnwick::applyFactoryPreset (processor.getSettings(), preset); applied.failed())
            throw Failure { applied.getErrorMessage() };
        // One slot's settings: loading a preset sets the live slot and leaves the other slot,
        // which slot is live, and the window's size and drawer as they are.
        PresetContent content;
        processor.getPresetState (content.document);
        for (auto* parameter : processor.getParameters())
            if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
                content.portValues.emplace_back (ranged->getParameterID(), ranged->convertFrom0to1 (ranged->getValue()));
        return content;
    }

    juce::MemoryBlock documentFor (const tarnwick::FactoryPreset& preset) { return contentOf (preset).document; }

    void writeFile (const juce::File& file, const void* data, size_t size)
    {
        juce::TemporaryFile temporary (file);
        if (! temporary.getFile().replaceWithData (data, size) || ! temporary.overwriteTargetFileWithTemporary())
            throw Failure { "cannot write " + file.getFullPathName() };
    }

    void writeText (const juce::File& file, const juce::String& text)
    {
        const auto utf8 = text.toStdString();
        writeFile (file, utf8.data(), utf8.size());
    }

    //==============================================================================
    // The VST3 preset file: a header ("VST3", version, the component's class ID as 32 hex
    // characters, the offset of the chunk list), the chunks, then the list of chunks (ID, offset,
    // size). Multi-byte numbers are little-endian.

    // The class ID JUCE's VST3 wrapper gives the processor component: ABCDEF01 9182FAEB, then the
    // manufacturer code and the plug-in code.
    juce::String componentClassId()
    {
        const auto hex = [] (juce::uint32 code) { return juce::String::toHexString ((juce::int64) code).paddedLeft ('0', 8); };
        return ("ABCDEF01" "9182FAEB" + hex (JucePlugin_ManufacturerCode) + hex (JucePlugin_PluginCode)).toUpperCase();
    }

    juce::MemoryBlock vstPreset (const tarnwick::FactoryPreset& preset)
    {
        const auto document = documentFor (preset);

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
        attribute ("MediaComment", preset.purpose);
        const auto infoText = info.toString().toStdString();

        juce::MemoryOutputStream out;
        out.write ("VST3", 4);
        out.writeInt (1);
        const auto classId = componentClassId();
        jassert (classId.length() == 32);
        out.write (classId.toRawUTF8(), 32);
        const auto listOffsetPosition = out.getPosition();
        out.writeInt64 (0);

        struct Chunk { const char* id; juce::int64 offset, size; };
        std::vector<Chunk> chunks;
        chunks.push_back ({ "Comp", (juce::int64) out.getPosition(), (juce::int64) document.getSize() });
        out.write (document.getData(), document.getSize());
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
        const auto littleEndianOffset = juce::ByteOrder::swapIfBigEndian ((juce::uint64) listOffset);
        file.copyFrom (&littleEndianOffset, (int) listOffsetPosition, sizeof (littleEndianOffset));
        return file;
    }

    void writeVst3 (const juce::File& folder)
    {
        if (! folder.createDirectory())
            throw Failure { "cannot create " + folder.getFullPathName() };
        for (const auto& preset : tarnwick::factoryPresets())
        {
            const auto file = vstPreset (preset);
            writeFile (folder.getChildFile (tarnwick::presetFileName (preset) + ".vstpreset"), file.getData(), file.getSize());
        }
    }

    //==============================================================================
    juce::String turtleString (const juce::String& text)
    {
        return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
    }

    /** A number as Turtle reads it back to the same float: the shortest exact form, always with a
        decimal point or exponent (so it is a decimal, not an integer). */
    juce::String turtleNumber (float value)
    {
        char text[32] {};
        const auto result = std::to_chars (text, text + sizeof (text) - 1, value);
        juce::String number (text, (size_t) (result.ptr - text));
        return number.containsAnyOf (".e") ? number : number + ".0";
    }

    juce::String presetUri (const juce::String& pluginUri, const tarnwick::FactoryPreset& preset)
    {
        return pluginUri + "/presets/" + preset.name.toLowerCase().retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789 -")
                                                     .replaceCharacter (' ', '-');
    }

    /** presets.ttl, and the presets named in the bundle's manifest (which JUCE's build step has just
        written), so hosts list them without loading the plug-in. */
    void writeLv2 (const juce::File& bundle, const juce::String& pluginUri)
    {
        const auto manifest = bundle.getChildFile ("manifest.ttl");
        auto manifestText = manifest.loadFileAsString();
        if (! manifestText.contains ("<" + pluginUri + ">"))
            throw Failure { manifest.getFullPathName() + " does not describe " + pluginUri };

        const auto marker = juce::String ("# Factory presets");
        manifestText = manifestText.upToFirstOccurrenceOf (marker, false, false).trimEnd() + "\n\n" + marker + "\n";

        juce::String presets = "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
                               "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
                               "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
                               "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n\n";

        for (const auto& preset : tarnwick::factoryPresets())
        {
            const auto uri = presetUri (pluginUri, preset);
            const auto content = contentOf (preset);
            manifestText << "<" << uri << ">\n"
                         << "\ta pset:Preset ;\n"
                         << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                         << "\trdfs:seeAlso <presets.ttl> .\n\n";

            presets << "<" << uri << ">\n"
                    << "\ta pset:Preset ;\n"
                    << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                    << "\trdfs:label " << turtleString (preset.name) << " ;\n"
                    << "\trdfs:comment " << turtleString (preset.purpose) << " ;\n";

            // Every parameter's port value, for hosts that apply a preset to the ports alone
            // (Audacity), and the state, for hosts that also restore it: both give the same live
            // slot, and the state keeps the other slot and which one is live.
            presets << "\tlv2:port ";
            for (size_t i = 0; i < content.portValues.size(); ++i)
                presets << (i == 0 ? "[\n" : " , [\n")
                        << "\t\tlv2:symbol " << turtleString (content.portValues[i].first) << " ;\n"
                        << "\t\tpset:value " << turtleNumber (content.portValues[i].second) << "\n"
                        << "\t]";
            presets << " ;\n"
                    << "\tstate:state [\n"
                    << "\t\t<" << pluginUri << ":StateString> " << turtleString (content.document.toBase64Encoding()) << "\n"
                    << "\t] .\n\n";
        }

        writeText (bundle.getChildFile ("presets.ttl"), presets);
        writeText (manifest, manifestText);
    }
} // namespace

int main (int argc, char* argv[])
{
    const juce::ScopedJuceInitialiser_GUI juce;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        if (args.size() == 2 && args[0] == "--vst3")
            writeVst3 (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]));
        else if (args.size() == 3 && args[0] == "--lv2")
            writeLv2 (juce::File::getCurrentWorkingDirectory().getChildFile (args[1]), args[2]);
        else
            throw Failure { "usage: tarnwick-presets --vst3 FOLDER | --lv2 BUNDLE URI" };
    }
    catch (const Failure& f)
    {
        std::cerr << "tarnwick-presets: " << f.message << "\n";
        return 1;
    }
    return 0;
}
