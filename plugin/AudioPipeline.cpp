// The audio path of one block. Everything here runs on the audio thread except prepare(), which the
// host's preparation calls while no block is being processed. Within the prepared block size and
// channel counts nothing allocates: every buffer resize below reuses storage prepare() sized.

#include "plugin/AudioPipeline.h"

#include <algorithm>
#include <cmath>

namespace param = tarnwick::param;

MeterValues::MeterValues()
{
    for (auto& v : bandGainReductionDb) v.store (0.0f);
    for (auto& v : bandLevelDb) v.store (-200.0f);
    for (auto& v : inputLevelDb) v.store (-100.0f);
    for (auto& v : outputLevelDb) v.store (-100.0f);
}

namespace
{
    double decibelsToGain (double dB) noexcept
    {
        return dB <= -100.0 ? 0.0 : std::pow (10.0, dB / 20.0);
    }

    /** Resizes without reallocating when the storage is large enough (it is, within the prepared size). */
    template <typename SampleType>
    void resizeInPlace (juce::AudioBuffer<SampleType>& b, int numChannels, int numSamples) noexcept
    {
        b.setSize (numChannels, numSamples, false, false, true);
    }

    template <typename SampleType>
    void clearChannelsFrom (juce::AudioBuffer<SampleType>& b, int firstChannel) noexcept
    {
        for (int ch = firstChannel; ch < b.getNumChannels(); ++ch)
            b.clear (ch, 0, b.getNumSamples());
    }

    /** Multiplies every channel by a gain moving from `from` to `to` across the block, sample i
        of n at from + (to - from) * ((i + 1) / n), worked out in double. */
    template <typename SampleType>
    void applyGainRamp (juce::AudioBuffer<SampleType>& b, double from, double to) noexcept
    {
        const int n = b.getNumSamples();
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
        {
            SampleType* x = b.getWritePointer (ch);
            for (int i = 0; i < n; ++i)
                x[i] = (SampleType) ((double) x[i] * BandProcessor::gainRampAt (from, to, i, n));
        }
    }

    /** One step of a linear ramp towards target. */
    inline void stepTowards (double& value, double target, double step) noexcept
    {
        if (value < target)
            value = juce::jmin (target, value + step);
        else if (value > target)
            value = juce::jmax (target, value - step);
    }

    /** Cross-fades `out` towards `source` with a linear ramp on `mix`, per sample; stops early once
        the ramp rests at 0 with a target of 0 (nothing left to blend). While `hold` counts down the
        ramp stands still. */
    template <typename SampleType>
    void crossFade (SampleType* const* out, const juce::AudioBuffer<SampleType>& source, int numChannels,
                    int numSamples, double& mix, double target, double step, int& hold) noexcept
    {
        for (int i = 0; i < numSamples; ++i)
        {
            if (target == 0.0 && mix == 0.0)
                break;

            if (hold > 0)
                --hold;
            else
                stepTowards (mix, target, step);

            for (int ch = 0; ch < numChannels; ++ch)
                out[ch][i] = (SampleType) ((double) source.getSample (ch, i) * mix + (double) out[ch][i] * (1.0 - mix));
        }
    }

    /** The crossovers as the engine needs them, in order; the parameters themselves are independent. */
    std::array<double, 3> orderedCrossovers (const BlockParameters& p) noexcept
    {
        const double f1 = (double) p[param::freqLow];
        const double f2 = juce::jmax (f1, (double) p[param::freqMid]);
        const double f3 = juce::jmax (f2, (double) p[param::freqHigh]);
        return { f1, f2, f3 };
    }

    bool anySoloed (const BlockParameters& p) noexcept
    {
        for (int b = 0; b < tarnwick::numBands; ++b)
            if (p.onForBand (param::soloLow, b))
                return true;
        return false;
    }
} // namespace

//==============================================================================
AudioPipeline::AudioPipeline (MeterValues& metersToPublish) : meters (metersToPublish)
{
    // Set up for 44.1 kHz until the host prepares the engine properly, so nothing divides by zero;
    // the rate stays 0 until then, which every block-level formula below allows for.
    mainSplitter.prepare (44100.0, 0);
    sidechainSplitter.prepare (44100.0, 0);
    sampleRate = 0.0;
}

template <>
AudioPipeline::WorkBuffers<float>& AudioPipeline::buffersFor<float>() noexcept { return floatBuffers; }

template <>
AudioPipeline::WorkBuffers<double>& AudioPipeline::buffersFor<double>() noexcept { return doubleBuffers; }

template <typename SampleType>
void AudioPipeline::sizeBuffers (WorkBuffers<SampleType>& set, int mainChannels, int sidechainChannels, int samples)
{
    for (auto& b : set.sidechainBands)
        b.setSize (sidechainChannels, samples);

    set.key.setSize (mainChannels, samples);
    set.dry.setSize (mainChannels, samples);

    for (auto& b : set.bands)
        b.setSize (mainChannels, samples);
}

void AudioPipeline::prepare (double newSampleRate, int mainChannels, int sidechainChannels, int maxBlockSize,
                             bool doublePrecision, const BlockParameters& current)
{
    sampleRate = newSampleRate;

    // Every band hears its key on as many channels as the wider of the main and sidechain buses.
    const int sidechainSplitChannels = juce::jmax (1, sidechainChannels);
    const int keyChannels = juce::jmax (sidechainChannels, mainChannels);

    mainSplitter.prepare (sampleRate, mainChannels);

    bands.prepare (sampleRate, numBands, mainChannels, keyChannels);

    sidechainSplitter.prepare (sampleRate, sidechainSplitChannels);

    if (doublePrecision)
        sizeBuffers (doubleBuffers, mainChannels, sidechainSplitChannels, maxBlockSize);
    else
        sizeBuffers (floatBuffers, mainChannels, sidechainSplitChannels, maxBlockSize);

    dryDelay.prepare (sampleRate, mainChannels);
    keyDelay.prepare (sampleRate, mainChannels);

    listenMix = current.on (param::listenSidechain) ? 1.0 : 0.0;
    bypassMix = current.on (param::bypass) ? 1.0 : 0.0;
    asleep = false;
    bypassHoldSamples = 0;
    inputGainAtBlockEndValid = false;
    bandAudibilityValid = false;
}

void AudioPipeline::restart() noexcept
{
    mainSplitter.reset();
    sidechainSplitter.reset();

    bands.reset();

    inputGainAtBlockEndValid = false;
    bandAudibilityValid = false;
}

double AudioPipeline::GainFromDecibels::operator() (float dB) noexcept
{
    // Compared as float, exactly as stored: the same parameter value always gives the same gain.
    if (! (dB == lastDb))
    {
        lastDb = dB;
        gain = decibelsToGain ((double) dB);
    }

    return gain;
}

//==============================================================================
template <typename SampleType>
void AudioPipeline::process (juce::AudioBuffer<SampleType>& main, juce::AudioBuffer<SampleType>* sidechain,
                             const BlockParameters& p) noexcept
{
    const double gain = inputGain (p[param::inputGain]);
    const int latency = p.lookaheadSamples;

    // Input meters, as the host delivered the signal but with the input gain applied.
    meterPeaks (main, gain, inputPeak, meters.inputLevelDb);

    delayDry (main, latency);

    const bool sidechainActive = p.on (param::extSidechain) && sidechain != nullptr;
    const bool keyDelayed = sidechainActive && keyDelay.getLength() > 0;

    if (keyDelayed)
        delayKey (*sidechain, main.getNumChannels(), latency);

    // Full bypass: the delayed input, nothing else runs.
    if (p.on (param::bypass) && bypassMix >= 1.0)
    {
        passBypassed (main);
        return;
    }

    // Waking from a full bypass: whatever the engine held is from before it and must not be heard.
    // It starts again from silence, and the output stays dry until its delay lines hold fresh audio
    // and its filters have settled; then the usual fade.
    if (asleep)
    {
        restart();
        asleep = false;
        bypassHoldSamples = latency + (int) std::round (0.01 * sampleRate);
    }

    const auto crossovers = orderedCrossovers (p);
    const bool anySolo = anySoloed (p);

    splitIntoBands (main, sidechainActive ? sidechain : nullptr, p, gain, crossovers);
    compressBands<SampleType> (p, sidechainActive, crossovers, anySolo);
    sumBands (main, p, anySolo);
    crossFadeToDryAndKey (main, p, keyDelayed);

    meterPeaks (main, 1.0, outputPeak, meters.outputLevelDb);
}

/** The dry signal: the untouched input, delayed by the lookahead so that bypass and listen stay
    aligned with the compressed signal. */
template <typename SampleType>
void AudioPipeline::delayDry (const juce::AudioBuffer<SampleType>& main, int latency) noexcept
{
    auto& dry = buffersFor<SampleType>().dry;
    const int mainChannels = main.getNumChannels(), numSamples = main.getNumSamples();
    resizeInPlace (dry, mainChannels, numSamples);

    for (int ch = 0; ch < mainChannels; ++ch)
        dry.copyFrom (ch, 0, main, ch, 0, numSamples);

    if (latency > 0 && dryDelay.getLength() > 0)
    {
        const int delayed = juce::jmin (mainChannels, dryDelay.getNumChannels());
        dryDelay.process (dry.getArrayOfWritePointers(), delayed, numSamples, latency);
        clearChannelsFrom (dry, delayed);
    }
}

/** The key as listening hears it: the sidechain mapped onto the main channels (mono feeds every
    channel, a stereo key on a mono bus is heard as its average, otherwise channel for channel),
    delayed like the dry signal. */
template <typename SampleType>
void AudioPipeline::delayKey (const juce::AudioBuffer<SampleType>& sidechain, int mainChannels, int latency) noexcept
{
    auto& key = buffersFor<SampleType>().key;
    const int numSamples = sidechain.getNumSamples();
    const int scChannels = sidechain.getNumChannels();
    const int delayed = juce::jmin (mainChannels, keyDelay.getNumChannels());
    resizeInPlace (key, mainChannels, numSamples);

    for (int ch = 0; ch < delayed; ++ch)
    {
        SampleType* out = key.getWritePointer (ch);

        if (scChannels == 0)
            juce::FloatVectorOperations::clear (out, numSamples);
        else if (scChannels == 1)
            juce::FloatVectorOperations::copy (out, sidechain.getReadPointer (0), numSamples);
        else if (mainChannels == 1)
        {
            const SampleType* l = sidechain.getReadPointer (0);
            const SampleType* r = sidechain.getReadPointer (1);
            for (int i = 0; i < numSamples; ++i)
                out[i] = (SampleType) (((double) l[i] + (double) r[i]) * 0.5);
        }
        else
            juce::FloatVectorOperations::copy (out, sidechain.getReadPointer (juce::jmin (ch, scChannels - 1)), numSamples);
    }

    keyDelay.process (key.getArrayOfWritePointers(), delayed, numSamples, latency);
    clearChannelsFrom (key, delayed);
}

/** Full bypass: the delayed dry signal out, the engine asleep until bypass is off again. */
template <typename SampleType>
void AudioPipeline::passBypassed (juce::AudioBuffer<SampleType>& main) noexcept
{
    const auto& dry = buffersFor<SampleType>().dry;

    for (int ch = 0; ch < main.getNumChannels(); ++ch)
        main.copyFrom (ch, 0, dry, ch, 0, main.getNumSamples());

    for (auto& v : meters.bandGainReductionDb)
        v.store (0.0f, std::memory_order_release);

    meterPeaks (main, 1.0, outputPeak, meters.outputLevelDb);
    asleep = true;
}

/** Input gain, then the four bands of the main signal and, with an active sidechain, of the key. */
template <typename SampleType>
void AudioPipeline::splitIntoBands (juce::AudioBuffer<SampleType>& main, juce::AudioBuffer<SampleType>* sidechain,
                                    const BlockParameters& p, double gain, const std::array<double, 3>& crossovers) noexcept
{
    auto& set = buffersFor<SampleType>();
    const int numSamples = main.getNumSamples();
    const auto [f1, f2, f3] = crossovers;

    // A gain the host moved since the last block glides to its new value across this block (a step
    // at every block boundary is a buzz at the block rate); an unmoved one is applied as it always was.
    const double gainFrom = inputGainAtBlockEndValid ? inputGainAtBlockEnd : gain;
    const bool gainMoves = gainFrom != gain && numSamples > 0;
    const bool applyInputGain = std::abs (p[param::inputGain]) > 0.0001f;

    if (gainMoves)
        applyGainRamp (main, gainFrom, gain);
    else if (applyInputGain)
        for (int ch = 0; ch < main.getNumChannels(); ++ch)
            main.applyGain (ch, 0, numSamples, (SampleType) gain);

    if (numSamples > 0)
    {
        inputGainAtBlockEnd = gain;
        inputGainAtBlockEndValid = true;
    }

    for (auto& b : set.bands)
    {
        resizeInPlace (b, main.getNumChannels(), numSamples);
        clearChannelsFrom (b, mainSplitter.getNumChannels()); // channels the splitter was not prepared for
    }

    mainSplitter.setCrossovers (f1, f2, f3);
    mainSplitter.process (main, set.bands[0], set.bands[1], set.bands[2], set.bands[3]);

    if (sidechain == nullptr)
        return;

    if (gainMoves)
        applyGainRamp (*sidechain, gainFrom, gain);
    else if (applyInputGain)
        for (int ch = 0; ch < sidechain->getNumChannels(); ++ch)
            sidechain->applyGain (ch, 0, numSamples, (SampleType) gain);

    for (auto& b : set.sidechainBands)
    {
        resizeInPlace (b, sidechain->getNumChannels(), numSamples);
        clearChannelsFrom (b, sidechainSplitter.getNumChannels());
    }

    sidechainSplitter.setCrossovers (f1, f2, f3);
    sidechainSplitter.process (*sidechain, set.sidechainBands[0], set.sidechainBands[1], set.sidechainBands[2],
                               set.sidechainBands[3]);
}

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
        settings.thresholdDb = (double) p.forBand (param::threshLow, band);
        settings.lowerEdgeHz = lowerEdges[b];
        settings.autoGain = p.on (param::autoGain);
        settings.outputGainDb = (double) p[param::outputGain];
        settings.mixPercent = (double) p[param::mix];
        settings.lookaheadSamples = p.lookaheadSamples;
        settings.modeB = p.on (param::mode);
        bands.setBlockParameters (band, settings);

        signals[b] = { &set.bands[b], sidechainActive ? &set.sidechainBands[b] : &set.bands[b], p.onForBand (param::bypassLow, band),
                       bandInputGain[b] (p.forBand (param::inGainLow, band)), bandOutputGain[b] (p.forBand (param::outGainLow, band)) };
    }

    bands.process (signals);

    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        const bool shown = ! p.onForBand (param::bypassLow, (int) b) && (! anySolo || p.onForBand (param::soloLow, (int) b));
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
        const double target = (anySolo && ! p.onForBand (param::soloLow, (int) b)) ? 0.0 : 1.0;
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
            stepTowards (a, target, step);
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

    const double bypassTarget = p.on (param::bypass) ? 1.0 : 0.0;

    if (bypassMix > 0.0 || bypassTarget > 0.0)
        crossFade (out, set.dry, mainChannels, numSamples, bypassMix, bypassTarget, rampStep, bypassHoldSamples);

    const double listenTarget = p.on (param::listenSidechain) ? 1.0 : 0.0;

    if (listenTarget == 1.0 || listenMix > 0.0)
    {
        int noHold = 0;
        crossFade (out, keyDelayed ? set.key : set.dry, mainChannels, numSamples, listenMix, listenTarget, rampStep, noHold);
    }
}

template <typename SampleType>
void AudioPipeline::meterPeaks (const juce::AudioBuffer<SampleType>& bus, double gain, std::array<double, 2>& envelope,
                                std::array<std::atomic<float>, 2>& published) noexcept
{
    const int numSamples = bus.getNumSamples();

    // The decay depends only on the block length and the rate: worked out again when either changes.
    if (numSamples != peakDecaySamples || sampleRate != peakDecayRate)
    {
        peakDecaySamples = numSamples;
        peakDecayRate = sampleRate;
        peakDecay = std::exp (-(double) numSamples / (0.3 * juce::jmax (sampleRate, 1.0)));
    }

    const int numChannels = bus.getNumChannels();

    for (int side = 0; side < 2; ++side)
    {
        double peak = 0.0;

        if (numChannels > 0 && numSamples > 0)
        {
            const int ch = (side == 1 && numChannels >= 2) ? 1 : 0;
            const auto range = juce::FloatVectorOperations::findMinAndMax (bus.getReadPointer (ch), numSamples);
            peak = juce::jmax (std::abs ((double) range.getStart()), std::abs ((double) range.getEnd())) * gain;

            // An infinite or NaN sample reads as the ceiling, from which the meter falls again.
            if (! (peak <= meterCeiling))
                peak = meterCeiling;
        }

        auto& env = envelope[(size_t) side];
        env = juce::jmax (peak, peakDecay * env);
        published[(size_t) side].store (env > 0.0 ? (float) juce::jmax (-100.0, 20.0 * std::log10 (env)) : -100.0f,
                                        std::memory_order_release);
    }
}

template void AudioPipeline::process<float> (juce::AudioBuffer<float>&, juce::AudioBuffer<float>*, const BlockParameters&) noexcept;
template void AudioPipeline::process<double> (juce::AudioBuffer<double>&, juce::AudioBuffer<double>*, const BlockParameters&) noexcept;
