/*
 * Sizes the two mono rings the audio thread fills, and drains them on the message thread, under
 * the sizing lock the audio thread never takes.
 */
#include "plugin/AnalyserTap.h"

void AnalyserTap::prepare (double rate)
{
    // At 48 kHz a quarter second is 12000 frames, so the floor of 16384 applies. At 192 kHz, 48000
    // rounds up to 65536.
    const int wanted = juce::nextPowerOfTwo (juce::jmax (16384, (int) (rate * 0.25)));

    const juce::SpinLock::ScopedLockType lock (sizing);
    sampleRate.store (rate, std::memory_order_relaxed);

    // Storage is reallocated only when the size changes, but the FIFO is reset either way,
    // discarding frames still waiting.
    if ((int) inputRing.size() != wanted)
    {
        inputRing.assign ((size_t) wanted, 0.0f);
        outputRing.assign ((size_t) wanted, 0.0f);
        fifo.setTotalSize (wanted);
    }

    fifo.reset();
    pending = 0;
}

void AnalyserTap::setActive (bool shouldBeActive) noexcept
{
    if (shouldBeActive && ! isActive())
    {
        // What an earlier reader left behind is stale: the new one starts from now.
        const juce::SpinLock::ScopedLockType lock (sizing);
        // Marking every waiting frame as read discards it.
        fifo.finishedRead (fifo.getNumReady());
    }

    active.store (shouldBeActive, std::memory_order_relaxed);
}

int AnalyserTap::read (std::vector<float>& input, std::vector<float>& output)
{
    const juce::SpinLock::ScopedLockType lock (sizing);

    int start1, size1, start2, size2;
    fifo.prepareToRead (fifo.getNumReady(), start1, size1, start2, size2);

    // The waiting frames may wrap past the ring's end, so they come as two ranges, and the second
    // may be empty.
    for (const auto& [start, size] : { std::pair { start1, size1 }, std::pair { start2, size2 } })
    {
        input.insert (input.end(), inputRing.begin() + start, inputRing.begin() + start + size);
        output.insert (output.end(), outputRing.begin() + start, outputRing.begin() + start + size);
    }

    // The same indices serve both rings because captureOutput writes output frames at the
    // positions the input frames took.
    fifo.finishedRead (size1 + size2);
    return size1 + size2;
}
