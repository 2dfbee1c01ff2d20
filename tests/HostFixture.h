#pragma once

// Loads the built Tarnwick.vst3 through JUCE's VST3 hosting, as a DAW would.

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
