#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <vector>

/**
    What the window's analyser hears: the input and the output of each block, mixed to mono, handed
    from the audio thread to the message thread through a lock-free single-producer,
    single-consumer FIFO.

    The audio thread does nothing here unless a reader has switched the tap on (one relaxed load per
    block otherwise); switched on, it copies two mono samples per frame into memory sized by
    prepare(), and drops what does not fit (a reader that fell behind misses the newest frames
    until it has read what waits; the audio never waits).

    Threads: prepare() runs where the host prepares the processor, never during a block, but maybe
    while a window reads: the two share a lock the audio thread never takes. The producer side
    (captureInput, captureOutput) is the audio thread's; the consumer side (setActive, read,
    getSampleRate) the message thread's.
*/
class AnalyserTap
{
public:
    /** Sizes the FIFO for a quarter of a second at the rate, at least 16384 frames. Allocates. */
    void prepare (double sampleRate);

    /** A reader is (or is no longer) looking. Switching on empties what an earlier reader left. */
    void setActive (bool shouldBeActive) noexcept;
    bool isActive() const noexcept { return active.load (std::memory_order_relaxed); }

    double getSampleRate() const noexcept { return sampleRate.load (std::memory_order_relaxed); }

    //==============================================================================
    /** Audio thread, before the block is processed: its input, mixed to mono, waits for the output.
        Returns how many frames were taken (0 while the tap is off or full). */
    template <typename SampleType>
    int captureInput (const juce::AudioBuffer<SampleType>& block) noexcept
    {
        pending = 0;
        if (! isActive())
            return 0;

        int start1, size1, start2, size2;
        fifo.prepareToWrite (block.getNumSamples(), start1, size1, start2, size2);
        mixToMono (block, 0, inputRing.data() + start1, size1);
        mixToMono (block, size1, inputRing.data() + start2, size2);
        pending = size1 + size2;
        return pending;
    }

    /** Audio thread, after the block is processed: its output beside the input taken before, and
        both handed over together. */
    template <typename SampleType>
    void captureOutput (const juce::AudioBuffer<SampleType>& block) noexcept
    {
        if (pending <= 0)
            return;

        int start1, size1, start2, size2;
        fifo.prepareToWrite (pending, start1, size1, start2, size2);
        mixToMono (block, 0, outputRing.data() + start1, size1);
        mixToMono (block, size1, outputRing.data() + start2, size2);
        fifo.finishedWrite (size1 + size2);
        pending = 0;
    }

    //==============================================================================
    /** Message thread: moves every frame waiting into `input` and `output` (appended), returns how
        many. */
    int read (std::vector<float>& input, std::vector<float>& output);

private:
    template <typename SampleType>
    static void mixToMono (const juce::AudioBuffer<SampleType>& block, int from, float* dest, int count) noexcept
    {
        const int channels = block.getNumChannels();
        if (count <= 0)
            return;

        if (channels == 0)
        {
            std::fill (dest, dest + count, 0.0f);
            return;
        }

        const float scale = 1.0f / (float) channels;
        const SampleType* const* channelData = block.getArrayOfReadPointers();
        for (int i = 0; i < count; ++i)
        {
            double sum = 0.0;
            for (int ch = 0; ch < channels; ++ch)
                sum += (double) channelData[ch][from + i];
            dest[i] = (float) sum * scale;
        }
    }

    juce::AbstractFifo fifo { 1 };
    std::vector<float> inputRing, outputRing;
    int pending = 0;  // audio thread: input frames taken this block, waiting for their output

    juce::SpinLock sizing;  // prepare() against read(); never taken on the audio thread
    std::atomic<bool> active { false };
    std::atomic<double> sampleRate { 44100.0 };
};
