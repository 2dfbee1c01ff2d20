/*
 * Renders test signals through TarnwickAudioProcessor block by block. Signal stores each channel
 * as a vector of doubles, and sine and noise fill one. Rig sets the bus layout when it is built.
 * Parameters are then set, prepare sets precision, rate and block size, and run splits the input
 * into blocks. Each block is copied into a new AudioBuffer holding the main channels followed by
 * the sidechain channels, processed, and its main channels copied back. The meter readers return
 * the processor's atomic values.
 */
#pragma once

// Drives TarnwickAudioProcessor the way a host does: layout, parameters, preparation, then blocks.

#include "ProcessorTestUtils.h"

#include <functional>

namespace tarnwick_test
{
    /** A multichannel signal held in double; rendered through the processor in either precision. */
    struct Signal
    {
        // Every channel gets the same length, filled with zeros.
        Signal (int channels, int samples) : data ((size_t) channels, std::vector<double> ((size_t) samples, 0.0)) {}

        int channels() const { return (int) data.size(); }
        // The length is taken from channel 0, or zero when there are no channels.
        int samples() const { return data.empty() ? 0 : (int) data[0].size(); }
        double& at (int ch, int i) { return data[(size_t) ch][(size_t) i]; }
        double at (int ch, int i) const { return data[(size_t) ch][(size_t) i]; }

        // Largest absolute sample over all channels in [from, to); a negative to means to the end,
        // so peak (480) skips the first 480 samples.
        double peak (int from = 0, int to = -1) const
        {
            double p = 0;
            for (const auto& c : data)
                for (int i = from; i < (to < 0 ? (int) c.size() : to); ++i)
                    p = std::max (p, std::abs (c[(size_t) i]));
            return p;
        }

        std::vector<std::vector<double>> data;
    };

    // Phase starts at zero and is the same on every channel.
    inline Signal sine (int channels, int samples, double freq, double amplitude, double fs)
    {
        Signal s (channels, samples);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
                s.at (ch, i) = amplitude * std::sin (2.0 * M_PI * freq * i / fs);
        return s;
    }

    // The fixed seed makes the signal repeatable; channels draw one after another from one
    // generator, so they differ.
    inline Signal noise (int channels, int samples, double amplitude, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<double> dist (-amplitude, amplitude);
        Signal s (channels, samples);
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < samples; ++i)
                s.at (ch, i) = dist (rng);
        return s;
    }

    struct Rig
    {
        // A rejected layout is reported through EXPECT_TRUE and does not stop the test.
        explicit Rig (double sampleRate = 48000.0, int mainChannels = 2, int sidechainChannels = 0, bool useDouble = false)
            : fs (sampleRate), main (mainChannels), sidechain (sidechainChannels), doublePrecision (useDouble)
        {
            EXPECT_TRUE (setLayout (processor, mainChannels, sidechainChannels));
        }

        void set (const juce::String& id, float value) { setParam (processor, id, value); }

        // Precision, rate and block size are set before prepareToPlay, so preparation sees them.
        void prepare (int blockSize = 512)
        {
            maxBlock = blockSize;
            processor.setProcessingPrecision (doublePrecision ? juce::AudioProcessor::doublePrecision
                                                              : juce::AudioProcessor::singlePrecision);
            processor.setRateAndBufferSizeDetails (fs, blockSize);
            processor.prepareToPlay (fs, blockSize);
        }

        /** Processes input (and an optional sidechain) in blocks; calls `between` before each block. */
        Signal run (const Signal& input, const Signal* key = nullptr, int blockSize = -1,
                    const std::function<void (int)>& between = {})
        {
            // A non-positive blockSize falls back to the size given to prepare.
            if (blockSize <= 0)
                blockSize = maxBlock;

            Signal out (main, input.samples());
            // The last block may be short: 1000 samples at 512 give blocks of 512 and 488. between
            // receives each block's first sample index.
            for (int start = 0, block = 0; start < input.samples(); start += blockSize, ++block)
            {
                if (between)
                    between (start);
                const int n = std::min (blockSize, input.samples() - start);
                if (doublePrecision)
                    processOne<double> (input, key, out, start, n);
                else
                    processOne<float> (input, key, out, start, n);
            }
            return out;
        }

        template <typename T>
        void processOne (const Signal& input, const Signal* key, Signal& out, int start, int n)
        {
            // At least one channel even with no buses; sidechain channels follow the main ones.
            juce::AudioBuffer<T> buffer (std::max (1, main + sidechain), n);
            buffer.clear();
            // Input with fewer channels than main repeats its last channel, so a mono signal feeds
            // both sides of a stereo bus.
            for (int ch = 0; ch < main; ++ch)
                for (int i = 0; i < n; ++i)
                    buffer.setSample (ch, i, (T) input.at (std::min (ch, input.channels() - 1), start + i));
            // Without a key, the sidechain channels keep the zeros from clear().
            if (key != nullptr)
                for (int ch = 0; ch < sidechain; ++ch)
                    for (int i = 0; i < n; ++i)
                        buffer.setSample (main + ch, i, (T) key->at (std::min (ch, key->channels() - 1), start + i));

            juce::MidiBuffer midi;
            processor.processBlock (buffer, midi);

            // Only the main channels are copied back, widened to double.
            for (int ch = 0; ch < main; ++ch)
                for (int i = 0; i < n; ++i)
                    out.at (ch, start + i) = (double) buffer.getSample (ch, i);
        }

        float gainReduction (int band) const { return processor.getMeters().bandGainReductionDb[(size_t) band].load(); }
        float bandLevel (int band) const { return processor.getMeters().bandLevelDb[(size_t) band].load(); }

        TarnwickAudioProcessor processor;
        double fs;
        int main, sidechain;
        bool doublePrecision;
        int maxBlock = 512;
    };

    // The floor at 1e-30 turns silence into -600 dB instead of negative infinity.
    inline double toDb (double x) { return 20.0 * std::log10 (std::max (x, 1e-30)); }
} // namespace tarnwick_test
