#pragma once

// The second half of a block's audio path: the four bands compressed, summed by the solo rule with
// their fades, and the cross-fades to the delayed dry signal (bypass) and to the delayed key
// (listening to the sidechain). Audio thread; nothing here allocates. Included by
// AudioPipeline.cpp alone, so the whole path stays one unit the compiler sees at once.

#include "plugin/AudioPipeline.h"
#include "plugin/PipelineRamps.h"

/** The four compressors at once (their detectors and envelopes share vector registers), keyed by
    their own band or the sidechain's; then the gain-reduction meters. */
template <typename SampleType>
void AudioPipeline::compressBands (const BlockParameters& p, bool sidechainActive, const std::array<double, 3>& crossovers,
                                   bool anySolo) noexcept
{
    auto& set = buffersFor<SampleType>();
    const auto [f1, f2, f3] = crossovers;
    const double lowerEdges[numBands] = { 20.0, f1, f2, f3 };

    BandEngine::Signals<SampleType> signals[numBands];

    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        const int band = (int) b;
        BandProcessor::BlockSettings settings;
        settings.thresholdDb = (double) p.forBand (tarnwick::param::threshLow, band);
        settings.lowerEdgeHz = lowerEdges[b];
        settings.autoGain = p.on (tarnwick::param::autoGain);
        settings.outputGainDb = (double) p[tarnwick::param::outputGain];
        settings.mixPercent = (double) p[tarnwick::param::mix];
        settings.lookaheadSamples = p.lookaheadSamples;
        settings.modeB = p.on (tarnwick::param::mode);
        settings.placement = p.placementOf (band);
        bands.setBlockParameters (band, settings);

        signals[b] = { &set.bands[b], sidechainActive ? &set.sidechainBands[b] : &set.bands[b], p.onForBand (tarnwick::param::bypassLow, band),
                       bandInputGain[b] (p.forBand (tarnwick::param::inGainLow, band)), bandOutputGain[b] (p.forBand (tarnwick::param::outGainLow, band)) };
    }

    bands.process (signals);

    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        const bool shown = ! p.onForBand (tarnwick::param::bypassLow, (int) b) && (! anySolo || p.onForBand (tarnwick::param::soloLow, (int) b));
        meters.bandGainReductionDb[b].store (shown ? (float) bands.gainReductionDb ((int) b) : 0.0f, std::memory_order_release);
    }
}

/** The audible sum, and each band's level as heard; solo silences every band that is not soloed. A
    band that solo switches in or out fades over 10 ms. */
template <typename SampleType>
void AudioPipeline::sumBands (juce::AudioBuffer<SampleType>& main, const BlockParameters& p, bool anySolo) noexcept
{
    const auto& set = buffersFor<SampleType>();
    const int mainChannels = main.getNumChannels(), numSamples = main.getNumSamples();

    for (int ch = 0; ch < mainChannels; ++ch)
        main.clear (ch, 0, numSamples);

    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        const double target = (anySolo && ! p.onForBand (tarnwick::param::soloLow, (int) b)) ? 0.0 : 1.0;
        if (! bandAudibilityValid)
            bandAudibility[b] = target;

        const auto& bandBuffer = set.bands[b];
        const bool fading = bandAudibility[b] != target;

        if (fading)
            addFading (main, bandBuffer, bandAudibility[b], target);

        if (target == 0.0)
            continue;

        double level = 0.0;

        for (int ch = 0; ch < mainChannels; ++ch)
        {
            if (ch >= bandBuffer.getNumChannels())
                continue;

            const SampleType* x = bandBuffer.getReadPointer (ch);
            if (! fading)
                main.addFrom (ch, 0, x, numSamples);

            // Four running sums side by side (a meter reading, so the order of the additions is free).
            double sums[4] = {};
            int i = 0;
            for (; i + 4 <= numSamples; i += 4)
                for (int k = 0; k < 4; ++k)
                    sums[k] += (double) (x[i + k] * x[i + k]);
            for (; i < numSamples; ++i)
                sums[0] += (double) (x[i] * x[i]);
            const double sumOfSquares = (sums[0] + sums[1]) + (sums[2] + sums[3]);

            if (numSamples > 0)
                level += std::sqrt (sumOfSquares / numSamples);
        }

        // An empty block carries no level: keep the last value rather than flash silence.
        if (numSamples > 0)
            meters.bandLevelDb[b].store (level > 1e-10 ? (float) (20.0 * std::log10 (level)) : -200.0f,
                                         std::memory_order_release);
    }

    bandAudibilityValid = true;
}

/** Adds a band weighted by its audibility, which moves towards `target` by a 10 ms ramp's step per
    sample, the same for every channel. */
template <typename SampleType>
void AudioPipeline::addFading (juce::AudioBuffer<SampleType>& main, const juce::AudioBuffer<SampleType>& band,
                               double& audibility, double target) noexcept
{
    const int numSamples = main.getNumSamples();
    const int channels = juce::jmin (main.getNumChannels(), band.getNumChannels());
    const double step = 1.0 / (0.01 * juce::jmax (sampleRate, 1.0));
    double reached = audibility;

    for (int ch = 0; ch < juce::jmax (channels, 1); ++ch)
    {
        double a = audibility;
        for (int i = 0; i < numSamples; ++i)
        {
            pipeline_ramps::stepTowards (a, target, step);
            if (ch < channels)
                main.getWritePointer (ch)[i] = (SampleType) ((double) main.getSample (ch, i) + (double) band.getSample (ch, i) * a);
        }
        reached = a;
    }

    audibility = reached;
}

/** The bypass fade towards the delayed dry signal, then the listen fade towards the delayed key
    (or the dry signal without an active sidechain). */
template <typename SampleType>
void AudioPipeline::crossFadeToDryAndKey (juce::AudioBuffer<SampleType>& main, const BlockParameters& p, bool keyDelayed) noexcept
{
    const auto& set = buffersFor<SampleType>();
    const int mainChannels = main.getNumChannels(), numSamples = main.getNumSamples();
    const double rampStep = 1.0 / (0.03 * juce::jmax (sampleRate, 1.0));
    SampleType* const* out = mainChannels > 0 ? main.getArrayOfWritePointers() : nullptr;

    const double bypassTarget = p.on (tarnwick::param::bypass) ? 1.0 : 0.0;

    if (bypassMix > 0.0 || bypassTarget > 0.0)
        pipeline_ramps::crossFade (out, set.dry, mainChannels, numSamples, bypassMix, bypassTarget, rampStep, bypassHoldSamples);

    const double listenTarget = p.on (tarnwick::param::listenSidechain) ? 1.0 : 0.0;

    if (listenTarget == 1.0 || listenMix > 0.0)
    {
        int noHold = 0;
        pipeline_ramps::crossFade (out, keyDelayed ? set.key : set.dry, mainChannels, numSamples, listenMix, listenTarget, rampStep, noHold);
    }
}
