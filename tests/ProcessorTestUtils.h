#pragma once

#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <random>
#include <thread>

namespace juce
{
    // JUCE's own message-queue step (the body of its modal loops), used to deliver queued messages.
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace tarnwick_test
{
    /** Delivers what is queued for the message thread, up to a number of messages and for ten
        seconds at most: with a window open, its timers keep the queue from ever running dry, and
        under a sanitizer one repaint can take a good part of a second. */
    inline void pumpMessages (int maxMessages = 200)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds (10);
        for (int i = 0; i < maxMessages && std::chrono::steady_clock::now() < end
                        && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    /** Runs the message loop for a while, so timers fire as they would in a host; one message at a
        time, so it ends close to when it was asked to. */
    inline void runMessageLoopFor (int milliseconds)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (milliseconds);
        while (std::chrono::steady_clock::now() < end)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }

    inline juce::RangedAudioParameter& param (TarnwickAudioProcessor& p, const juce::String& id)
    {
        auto* r = p.getParameterState().getParameter (id);
        if (r == nullptr)
            throw std::runtime_error (("no parameter " + id).toStdString());
        return *r;
    }

    /** Sets a parameter in its own units through the host path (snapped and clamped as a host would). */
    inline void setParam (TarnwickAudioProcessor& p, const juce::String& id, float value)
    {
        auto& r = param (p, id);
        r.setValueNotifyingHost (r.convertTo0to1 (value));
    }

    inline float getParam (TarnwickAudioProcessor& p, const juce::String& id)
    {
        return p.getParameterState().getRawParameterValue (id)->load();
    }

    /** Every parameter's value in its own units, in host order. */
    inline std::vector<float> allValues (TarnwickAudioProcessor& p)
    {
        std::vector<float> v;
        for (auto* q : p.getParameters())
            if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (q))
                v.push_back (r->convertFrom0to1 (r->getValue()));
        return v;
    }

    inline juce::MemoryBlock saveState (TarnwickAudioProcessor& p)
    {
        juce::MemoryBlock mb;
        p.getStateInformation (mb);
        return mb;
    }

    inline juce::String stateXml (const juce::MemoryBlock& mb)
    {
        return juce::String::fromUTF8 (static_cast<const char*> (mb.getData()) + 8, (int) mb.getSize() - 9);
    }

    /** Puts the processor into a layout: main channels (1 or 2), sidechain channels (0, 1 or 2). */
    inline bool setLayout (TarnwickAudioProcessor& p, int mainChannels, int sidechainChannels)
    {
        juce::AudioProcessor::BusesLayout layout;
        const auto set = [] (int n)
        {
            return n == 0 ? juce::AudioChannelSet::disabled()
                          : (n == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        };
        layout.inputBuses.add (set (mainChannels));
        layout.inputBuses.add (set (sidechainChannels));
        layout.outputBuses.add (set (mainChannels));
        return p.setBusesLayout (layout);
    }

    /** The framework's XML-in-binary block around any text, as a host stores a plug-in's state. */
    inline juce::MemoryBlock stateBlockAround (const char* text, size_t length)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) length);
        out.write (text, length);
        out.writeByte (0);
        out.flush();
        return block;
    }

    inline juce::MemoryBlock stateBlockAround (const juce::String& xml) { return stateBlockAround (xml.toRawUTF8(), xml.getNumBytesAsUTF8()); }
    inline juce::MemoryBlock stateBlockAround (const std::string& xml) { return stateBlockAround (xml.data(), xml.size()); }

    /** Random seed for fuzz-style tests: fixed, or TARNWICK_SEED from the environment. */
    inline unsigned testSeed()
    {
        if (const char* s = std::getenv ("TARNWICK_SEED"))
            return (unsigned) std::strtoul (s, nullptr, 10);
        return 20261213u;
    }
} // namespace tarnwick_test
