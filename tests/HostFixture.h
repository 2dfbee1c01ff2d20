#pragma once

// Loads the built Tarnwick.vst3 and Tarnwick.lv2 through JUCE's VST3 and LV2 hosting, as a DAW
// would.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace tarnwick_host
{
    inline juce::File bundlePath()
    {
        if (const char* p = std::getenv ("TARNWICK_VST3"))
            return juce::File (p);
        return juce::File (TARNWICK_VST3_BUNDLE);
    }

    inline juce::PluginDescription describe()
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> found;
        format.findAllTypesForFile (found, bundlePath().getFullPathName());
        if (found.isEmpty())
            throw std::runtime_error ("no plug-in found in " + bundlePath().getFullPathName().toStdString());
        return *found[0];
    }

    inline std::unique_ptr<juce::AudioPluginInstance> load (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::AudioPluginFormatManager manager;
        manager.addFormat (new juce::VST3PluginFormat());
        juce::String error;
        auto instance = manager.createPluginInstance (describe(), sampleRate, blockSize, error);
        if (instance == nullptr)
            throw std::runtime_error ("could not load: " + error.toStdString());
        return instance;
    }

    /** The folder holding Tarnwick.lv2 (the build tree's, or TARNWICK_LV2_DIR's, e.g. an unpacked
        package). */
    inline juce::File lv2SearchFolder()
    {
        if (const char* p = std::getenv ("TARNWICK_LV2_DIR"))
            return juce::File (p);
        return juce::File (TARNWICK_LV2_BUNDLE).getParentDirectory();
    }

    inline const char* lv2Uri() { return "https://ruxa.audio/plugins/tarnwick"; }

    /** JUCE's LV2 host loads only its default folders: the user's ~/.lv2 and the system's. The
        world is made once, while HOME names a temporary folder whose .lv2 is the folder under test,
        so a copy installed for the user can never stand in for it; the test fails if a system
        folder holds a Tarnwick. (Loading a second folder into the same world afterwards leaks
        inside lilv, which the AddressSanitizer build reports.) */
    inline juce::LV2PluginFormat& lv2Format()
    {
        // lilv reads a bundle's files when it first needs them, so the folder lives as long as the world.
        struct World
        {
            World()
            {
                for (const char* system : { "/usr/lib/lv2", "/usr/local/lib/lv2", "/usr/lib64/lv2", "/usr/local/lib64/lv2" })
                    if (juce::File (system).getChildFile ("Tarnwick.lv2").exists())
                        throw std::runtime_error (std::string ("a Tarnwick.lv2 is installed in ") + system
                                                  + ": remove it, or the tests could load it instead of the build");

                const juce::String userHome = std::getenv ("HOME") != nullptr ? std::getenv ("HOME") : "";
                home.createDirectory();
                lv2SearchFolder().createSymbolicLink (home.getChildFile (".lv2"), true);
                setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
                format = std::make_unique<juce::LV2PluginFormat>();
                setenv ("HOME", userHome.toRawUTF8(), 1);
            }

            ~World()
            {
                format.reset();
                home.deleteRecursively();
            }

            juce::File home = juce::File::createTempFile ("home");
            std::unique_ptr<juce::LV2PluginFormat> format;
        };

        static World world;
        return *world.format;
    }

    inline juce::PluginDescription describeLv2()
    {
        juce::OwnedArray<juce::PluginDescription> found;
        lv2Format().findAllTypesForFile (found, lv2Uri());
        if (found.isEmpty())
            throw std::runtime_error ("no LV2 plug-in " + std::string (lv2Uri()) + " under "
                                      + lv2SearchFolder().getFullPathName().toStdString());
        return *found[0];
    }

    inline std::unique_ptr<juce::AudioPluginInstance> loadLv2 (double sampleRate = 48000.0, int blockSize = 512)
    {
        juce::String error;
        auto instance = lv2Format().createInstanceFromDescription (describeLv2(), sampleRate, blockSize, error);
        if (instance == nullptr)
            throw std::runtime_error ("could not load the LV2: " + error.toStdString());
        return instance;
    }

    inline juce::AudioProcessorParameter* findParam (juce::AudioPluginInstance& p, const juce::String& name)
    {
        for (auto* q : p.getParameters())
            if (q->getName (100) == name)
                return q;
        return nullptr;
    }

    /** Sets a host parameter from a value in the parameter's own units via its normalised range. */
    inline void setNormalised (juce::AudioPluginInstance& p, const juce::String& name, float normalised)
    {
        auto* q = findParam (p, name);
        if (q == nullptr)
            throw std::runtime_error (("no host parameter " + name).toStdString());
        q->setValueNotifyingHost (normalised);
    }

    inline juce::AudioProcessor::BusesLayout layout (int mainChannels, int sidechainChannels)
    {
        const auto set = [] (int n)
        {
            return n == 0 ? juce::AudioChannelSet::disabled()
                          : (n == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        };
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (set (mainChannels));
        l.inputBuses.add (set (sidechainChannels));
        l.outputBuses.add (set (mainChannels));
        return l;
    }
} // namespace tarnwick_host
