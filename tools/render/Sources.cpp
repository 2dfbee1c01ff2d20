/*
 * Builds the block readers the renderer pulls audio from and the writers that put results on disk.
 * A Source wraps a read callback over either a decoded AudioInput or the in-memory demo phrase,
 * and readFully drives that callback until a block is full. The writers hand a callback to
 * writeFileSafely or writeStreamSafely, which own the temporary file and the final rename. Sources
 * hold references, so the file or phrase must outlive every Source made from it.
 */
#include "Sources.h"

#include "CommandLine.h"
#include "Plot.h"
#include "SafeFiles.h"

#include "plugin/PluginProcessor.h"

#include <iostream>

namespace tarnwick_render
{
    // Loops because read may return fewer frames than asked. Each call lands after the frames
    // already in, at got times channels floats: stereo, asking 512, with reads of 300 then 212,
    // the second starts at float 600. A zero or negative return ends the loop and the short count
    // is returned.
    int Source::readFully (float* interleaved, int numFrames)
    {
        int got = 0;
        while (got < numFrames)
        {
            const int n = read (interleaved + (size_t) got * (size_t) channels, numFrames - got);
            if (n <= 0)
                break;
            got += n;
        }
        return got;
    }

    // For example, 96000 frames at 48000 Hz gives "96000 frames (2.000 s)".
    juce::String framesText (juce::int64 frames, double sampleRate)
    {
        return juce::String (frames) + " frames (" + juce::String ((double) frames / sampleRate, 3) + " s)";
    }

    std::unique_ptr<AudioInput> openAudio (const juce::String& path, const char* what)
    {
        const auto file = resolve (path);
        if (! file.existsAsFile())
            throw RenderError { juce::String (what) + " file not found: " + path };

        auto input = std::make_unique<AudioInput> (file, path);

        if (input->getNumChannels() < 1 || input->getNumChannels() > 2)
            throw RenderError { path + " has " + juce::String (input->getNumChannels()) + " channels; Tarnwick takes mono or stereo" };

        // Written as a negated range test so that a NaN rate, which fails both comparisons, is
        // rejected too.
        if (! (input->getSampleRate() >= 1000.0 && input->getSampleRate() <= 768000.0))
            throw RenderError { path + " runs at " + juce::String (input->getSampleRate()) + " Hz; Tarnwick takes 1 kHz to 768 kHz" };

        // Only a warning: the header's longer claim is reported and the frames the file holds are
        // what gets read.
        if (auto claimed = input->getClaimedLength())
            std::cerr << toolName << ": warning: " << path << " is cut short: its header claims "
                      << framesText (*claimed, input->getSampleRate()) << " but it holds "
                      << framesText (input->getLengthInFrames(), input->getSampleRate()) << "; rendering what it holds\n";

        return input;
    }

    Source sourceFor (AudioInput& input, const juce::String& name)
    {
        return { name, input.getNumChannels(), input.getSampleRate(),
                 [&input] (float* x, int n) { return input.read (x, n); } };
    }

    Source phraseSource (const juce::AudioBuffer<float>& phrase, double sampleRate)
    {
        auto position = std::make_shared<int> (0);
        // The read position sits in a shared_ptr so every copy of this callback advances the same
        // counter. Each call copies at most what is left: with 1000 samples and position 900, a
        // request for 512 gives 100 and the next gives 0, which marks the end.
        return { "the demo", phrase.getNumChannels(), sampleRate, [&phrase, position] (float* x, int n)
        {
            const int count = std::min (n, phrase.getNumSamples() - *position);
            for (int i = 0; i < count; ++i)
                for (int ch = 0; ch < phrase.getNumChannels(); ++ch)
                    x[i * phrase.getNumChannels() + ch] = phrase.getSample (ch, *position + i);
            *position += count;
            return count;
        } };
    }

    void writeAudioFile (const juce::File& target, int bits, double sampleRate, int channels,
                         const std::function<void (const Sink&)>& fill)
    {
        // Worked out from the target, bits and rate before writeFileSafely opens its temporary
        // file.
        const auto format = outputFormatFor (target, bits, sampleRate);
        writeFileSafely (target, [&] (int fd)
        {
            AudioOutput out (fd, format, sampleRate, channels);
            fill ([&out] (const float* x, int n) { out.write (x, n); });
            // Closed inside the callback so the encoder's last data is on the descriptor before
            // writeFileSafely syncs and renames the file.
            out.close();
        });
    }

    void writePlot (const juce::File& target, const RenderTrace& trace)
    {
        const auto image = drawPlot (trace);
        // The bool from the PNG writer is what writeStreamSafely judges this write by.
        writeStreamSafely (target, [&image] (std::unique_ptr<juce::OutputStream> s)
        {
            juce::PNGImageFormat png;
            return png.writeImageToStream (image, *s);
        });
    }

    void writeState (TarnwickAudioProcessor& p, const juce::File& target)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        writeStreamSafely (target, [&block] (std::unique_ptr<juce::OutputStream> s)
        {
            return s->write (block.getData(), block.getSize());
        });
        // Printed only after writeStreamSafely has returned; on failure it throws a RenderError
        // instead.
        std::cout << "saved state to " << target.getFullPathName() << "\n";
    }
} // namespace tarnwick_render
