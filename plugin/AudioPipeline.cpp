// The audio path of one block. Everything here runs on the audio thread except prepare(), which the
// host's preparation calls while no block is being processed. Within the prepared block size and
// channel counts nothing allocates: every buffer resize below reuses storage prepare() sized.

#include "plugin/AudioPipeline.h"
#include "plugin/AudioPipelineBands.h"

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
