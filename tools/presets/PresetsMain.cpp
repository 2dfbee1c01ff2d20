// tarnwick-presets: writes the factory presets in the formats hosts read, at build time.
//
//   tarnwick-presets --vst3 FOLDER        one FOLDER/<Name>.vstpreset per preset
//   tarnwick-presets --lv2 BUNDLE URI     BUNDLE/presets.ttl, and the presets added to its manifest
//
// Each preset is applied to a fresh processor and its preset block (the live slot's settings) is
// what the files carry, so a preset loads with exactly the values the window's menu gives.

#include "plugin/FactoryPresets.h"
#include "plugin/PluginProcessor.h"
#include "plugin/settings/PresetFiles.h"

#include <iostream>

namespace preset_files = tarnwick::preset_files;
using preset_files::turtleString;

namespace
{
    struct Failure
    {
        juce::String message;
    };

    /** A preset as the files carry it: the live slot's settings as a preset document, and every
        parameter's value in its own units (what an LV2 preset gives the parameters' ports). */
    struct PresetContent
    {
        juce::MemoryBlock document;
        tarnwick::ParameterValues values {};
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
        content.values = tarnwick::state::valuesOf (processor.getSettings().liveSlot());
        return content;
    }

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

    void writeVst3 (const juce::File& folder)
    {
        if (! folder.createDirectory())
            throw Failure { "cannot create " + folder.getFullPathName() };
        for (const auto& preset : tarnwick::factoryPresets())
        {
            const auto file = preset_files::vstPreset (contentOf (preset).document, preset.purpose);
            writeFile (folder.getChildFile (tarnwick::presetFileName (preset) + ".vstpreset"), file.getData(), file.getSize());
        }
    }

    //==============================================================================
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

        auto presets = preset_files::turtlePrefixes();

        for (const auto& preset : tarnwick::factoryPresets())
        {
            const auto uri = presetUri (pluginUri, preset);
            const auto content = contentOf (preset);
            manifestText << "<" << uri << ">\n"
                         << "\ta pset:Preset ;\n"
                         << "\tlv2:appliesTo <" << pluginUri << "> ;\n"
                         << "\trdfs:seeAlso <presets.ttl> .\n\n";

            presets << preset_files::presetHeader ("<" + uri + ">", pluginUri, preset.name)
                    << "\trdfs:comment " << turtleString (preset.purpose) << " ;\n";

            // Every parameter's port value, for hosts that apply a preset to the ports alone
            // (Audacity), and the state, for hosts that also restore it: both give the same live
            // slot, and the state keeps the other slot and which one is live.
            presets << "\t" << preset_files::turtlePorts (content.values) << " ;\n"
                    << "\t" << preset_files::turtleState (pluginUri, content.document) << " .\n\n";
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
