/*
 * Keeps one band's state outside the engine's lanes. prepare() sizes the flux analysis, key
 * buffers, delay line and gain history from the rate and channel counts, then calls reset().
 * setBlockParameters() runs once per block to copy settings and resize the gain-averaging window
 * to the lookahead. restartAfterNonFinite() refills the history and clears the delay.
 */
#include "dsp/BandProcessor.h"

#include <cmath>

BandProcessor::BandProcessor()
{
    // A usable 44.1 kHz state before the first preparation, so nothing divides by zero.
    prepare (44100.0, 1, 1);
}

double BandProcessor::minimumTimeForEdge (double lowerEdgeHz) noexcept
{
    // Example: a 100 Hz edge gives 1000 / 100 = 10 ms; a 10 Hz edge is raised to 20 Hz, giving 50
    // ms, then held to 25.
    return juce::jlimit (0.1, 25.0, 1000.0 / juce::jmax (lowerEdgeHz, 20.0));
}

void BandProcessor::prepare (double newSampleRate, int mainChannels, int keyChannels)
{
    sampleRate = newSampleRate;

    flux.prepare (sampleRate, keyChannels);
    detectorInput.assign ((size_t) juce::jmax (1, keyChannels), 0.0);
    keyChunk.assign (detectorInput.size() * (size_t) chunkSize, 0.0);

    delay.prepare (sampleRate, mainChannels);
    // One more slot than the delay length, so the window can hold effectiveDelay + 1 gains.
    gainHistory.assign ((size_t) juce::jmax (1, delay.getLength() + 1), 1.0);

    mixSmoother.reset ((int) std::floor (0.02 * sampleRate));
    mixSmoother.setCurrentAndTargetValue (1.0);

    reset();
}

void BandProcessor::reset() noexcept
{
    flux.reset();
    std::fill (detectorInput.begin(), detectorInput.end(), 0.0);
    std::fill (keyChunk.begin(), keyChunk.end(), 0.0);

    delay.reset();
    effectiveDelay = 0;

    std::fill (gainHistory.begin(), gainHistory.end(), 1.0);
    gainHistoryLength = 0;  // the next block sets the history up again for its lookahead
    gainHistoryPos = 0;
    gainHistorySum = 0.0;

    gainsAtBlockEnd.valid = false;  // the first block after a reset starts at its gains
}

void BandProcessor::setBlockParameters (const BlockSettings& s) noexcept
{
    thresholdDb = s.thresholdDb;
    modeB = s.modeB;
    placement = s.placement;
    minimumTimeMs = minimumTimeForEdge (s.lowerEdgeHz);
    // With auto gain, a -12 dB threshold gives +12 dB make-up.
    makeupDb = s.autoGain ? -thresholdDb : s.outputGainDb;

    mixSmoother.setTargetValue (juce::jlimit (0.0, 1.0, s.mixPercent * 0.01));

    effectiveDelay = juce::jmin (delay.getMaxDelay(), juce::jmax (0, s.lookaheadSamples));

    const int length = juce::jmin (effectiveDelay + 1, (int) gainHistory.size());

    // Refilled with unity only when the window size changes. A lookahead of 64 gives 65 entries,
    // so the sum starts at 65.
    if (length != gainHistoryLength)
    {
        std::fill (gainHistory.begin(), gainHistory.end(), 1.0);
        gainHistoryPos = 0;
        gainHistorySum = (double) length;
        gainHistoryLength = length;
    }
}

void BandProcessor::restartAfterNonFinite() noexcept
{
    std::fill (gainHistory.begin(), gainHistory.end(), 1.0);
    gainHistoryPos = 0;
    gainHistorySum = (double) gainHistoryLength;
    delay.reset();
}
