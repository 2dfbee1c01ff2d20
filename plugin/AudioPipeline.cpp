// Preparation and the per-block audio path of TarnwickAudioProcessor.
//
// Everything here runs on the audio thread except prepareToPlay, which the host calls while no block
// is being processed. Within the prepared block size and channel counts nothing allocates: every
// buffer resize below reuses storage that prepareToPlay sized.

#include "plugin/PluginProcessor.h"

#include <cmath>

namespace
{
    double decibelsToGain (double dB) noexcept
    {
        return dB <= -100.0 ? 0.0 : std::pow (10.0, dB / 20.0);
    }

    /** A view onto one bus's channels of the host buffer, clipped to the channels really there. */
    template <typename SampleType>
    juce::AudioBuffer<SampleType> busView (const juce::AudioProcessor& processor,
                                           juce::AudioBuffer<SampleType>& buffer, int busIndex) noexcept
    {
        if (busIndex >= processor.getBusCount (true) || processor.getBus (true, busIndex) == nullptr)
            return juce::AudioBuffer<SampleType> (buffer.getArrayOfWritePointers(), 0, buffer.getNumSamples());

        const int offset = processor.getChannelIndexInProcessBlockBuffer (true, busIndex, 0);
        const int wanted = processor.getChannelCountOfBus (true, busIndex);
        const int available = juce::jmax (0, buffer.getNumChannels() - offset);
        const int numChannels = juce::jmin (wanted, available);

        return juce::AudioBuffer<SampleType> (buffer.getArrayOfWritePointers() + (numChannels > 0 ? offset : 0),
                                              numChannels, buffer.getNumSamples());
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
} // namespace

//==============================================================================
template <>
TarnwickAudioProcessor::EngineBuffers<float>& TarnwickAudioProcessor::buffersFor<float>() noexcept { return floatBuffers; }

template <>
TarnwickAudioProcessor::EngineBuffers<double>& TarnwickAudioProcessor::buffersFor<double>() noexcept { return doubleBuffers; }

template <typename SampleType>
void TarnwickAudioProcessor::sizeBuffers (EngineBuffers<SampleType>& set, int mainChannels, int sidechainChannels, int samples)
{
    for (auto& b : set.sidechainBandBuffers)
        b.setSize (sidechainChannels, samples);

    set.listenBuffer.setSize (mainChannels, samples);
    set.dryBuffer.setSize (mainChannels, samples);

    for (auto& b : set.bandBuffers)
        b.setSize (mainChannels, samples);
}

void TarnwickAudioProcessor::prepareToPlay (double hostSampleRate, int samplesPerBlock)
{
    // Hosts have been seen to pass a rate of 0 or worse; every size below comes from this one.
    engineRate = engineRateFor (hostSampleRate);
    const double sampleRate = engineRate;

    const int mainChannels = juce::jmax (1, getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0);
    const int sidechainChannels = (getBusCount (true) >= 2 && getBus (true, 1) != nullptr)
                                      ? getChannelCountOfBus (true, 1) : 0;
    const int sidechainSplitChannels = juce::jmax (1, sidechainChannels);
    const int keyChannels = juce::jmax (sidechainChannels, mainChannels);

    mainSplitter.prepare (sampleRate, mainChannels);

    for (auto& band : bands)
        band.prepare (sampleRate, mainChannels, keyChannels);

    sidechainSplitter.prepare (sampleRate, sidechainSplitChannels);

    const int maxBlock = juce::jlimit (0, maxReservedBlockSize, samplesPerBlock);

    if (isUsingDoublePrecision())
        sizeBuffers (doubleBuffers, mainChannels, sidechainSplitChannels, maxBlock);
    else
        sizeBuffers (floatBuffers, mainChannels, sidechainSplitChannels, maxBlock);

    dryDelayLength = (int) std::ceil (0.005 * sampleRate) + 1;
    numDelayChannels = mainChannels;
    dryDelayLines.assign ((size_t) mainChannels * (size_t) dryDelayLength, 0.0);
    sidechainDelayLines.assign ((size_t) mainChannels * (size_t) dryDelayLength, 0.0);
    dryDelayWritePos = 0;
    sidechainDelayWritePos = 0;

    listenMix = params.listenSidechain->load() > 0.5f ? 1.0 : 0.0;
    bypassMix = params.bypass->load() > 0.5f ? 1.0 : 0.0;
    engineAsleep = false;
    bypassHoldSamples = 0;

    // The host is activating us on its own thread, so it can hear of the latency right away.
    const int latency = currentLookaheadSamples (sampleRate);
    latencyInUse.store (latency);
    setLatencySamples (latency);
}

void TarnwickAudioProcessor::restartEngine() noexcept
{
    mainSplitter.reset();
    sidechainSplitter.reset();

    for (auto& band : bands)
        band.reset();
}

double TarnwickAudioProcessor::GainFromDecibels::operator() (float dB) noexcept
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
double TarnwickAudioProcessor::updatePeakMeter (const juce::AudioBuffer<SampleType>& bus, double gain, int numSamples,
                                                std::array<double, 2>& envelope,
                                                std::array<std::atomic<float>, 2>& published)
{
    // The decay depends only on the block length and the rate: worked out again when either changes.
    if (numSamples != peakDecaySamples || engineRate != peakDecayRate)
    {
        peakDecaySamples = numSamples;
        peakDecayRate = engineRate;
        peakDecay = std::exp (-(double) numSamples / (0.3 * juce::jmax (engineRate, 1.0)));
    }

    const double decay = peakDecay;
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
        env = juce::jmax (peak, decay * env);
        published[(size_t) side].store (env > 0.0 ? (float) juce::jmax (-100.0, 20.0 * std::log10 (env)) : -100.0f,
                                        std::memory_order_release);
    }

    return decay;
}

template <typename SampleType>
void TarnwickAudioProcessor::delayBlock (juce::AudioBuffer<SampleType>& buffer, int numChannels, int numSamples,
                                         int delay, std::vector<double>& lines, int& writePos)
{
    const int length = dryDelayLength;
    SampleType* const* data = buffer.getArrayOfWritePointers();
    double* const base = lines.data();

    for (int ch = 0; ch < numChannels; ++ch)
    {
        double* line = base + (size_t) ch * (size_t) length;
        SampleType* x = data[ch];
        int w = writePos;

        for (int i = 0; i < numSamples; ++i)
        {
            int rp = w - delay;
            if (rp < 0)
                rp += length;

            line[w] = (double) x[i];
            x[i] = (SampleType) line[rp];

            if (++w == length)
                w = 0;
        }
    }

    writePos = (int) (((juce::int64) writePos + numSamples) % length);
}

//==============================================================================
template <typename SampleType>
void TarnwickAudioProcessor::processInternal (juce::AudioBuffer<SampleType>& buffer)
{
    juce::ScopedNoDenormals noDenormals;

    auto& set = buffersFor<SampleType>();
    const int numSamples = buffer.getNumSamples();
    const double fs = engineRate;

    auto mainBus = busView (*this, buffer, 0);
    const int mainChannels = mainBus.getNumChannels();

    // Input meters, as the host delivered the signal but with the input gain applied.
    const double inputGain = inputGainCache (params.inputGain.get());
    updatePeakMeter (mainBus, inputGain, numSamples, inputPeak, inputLevelDb);

    // The delays follow the lookahead settings in the same block; the host hears of a change from
    // the message thread (reportLatencyChange).
    const int latency = fs > 0.0 ? currentLookaheadSamples (fs) : 0;
    latencyInUse.store (latency, std::memory_order_relaxed);

    // The dry signal: the untouched input, delayed by the lookahead so bypass and listen stay aligned.
    auto& dry = set.dryBuffer;
    resizeInPlace (dry, mainChannels, numSamples);
    for (int ch = 0; ch < mainChannels; ++ch)
        dry.copyFrom (ch, 0, mainBus, ch, 0, numSamples);

    const int delayedChannels = juce::jmin (mainChannels, numDelayChannels);

    if (latency > 0 && dryDelayLength > 0)
    {
        const int d = juce::jmin (dryDelayLength - 1, latency);
        delayBlock (dry, delayedChannels, numSamples, d, dryDelayLines, dryDelayWritePos);
        clearChannelsFrom (dry, delayedChannels);
    }

    // External sidechain: on, and a sidechain bus with at least one channel.
    const bool sidechainActive = params.extSidechain->load() > 0.5f && getBusCount (true) >= 2
                                 && getBus (true, 1) != nullptr && getChannelCountOfBus (true, 1) >= 1;
    const bool listenOn = params.listenSidechain->load() > 0.5f;

    if (sidechainActive && dryDelayLength > 0)
    {
        auto sidechain = busView (*this, buffer, 1);
        const int scChannels = sidechain.getNumChannels();
        auto& listen = set.listenBuffer;
        resizeInPlace (listen, mainChannels, numSamples);

        // Map the sidechain onto the main channels: mono feeds every channel, a stereo key on a mono
        // bus is heard as its average, otherwise channel for channel.
        for (int ch = 0; ch < delayedChannels; ++ch)
        {
            SampleType* out = listen.getWritePointer (ch);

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

        delayBlock (listen, delayedChannels, numSamples, juce::jmin (latency, dryDelayLength - 1),
                    sidechainDelayLines, sidechainDelayWritePos);
        clearChannelsFrom (listen, delayedChannels);
    }

    // Full bypass: the delayed input, nothing else runs.
    const bool bypassOn = params.bypass->load() > 0.5f;

    if (bypassOn && bypassMix >= 1.0)
    {
        for (int ch = 0; ch < mainChannels; ++ch)
            mainBus.copyFrom (ch, 0, dry, ch, 0, numSamples);

        for (auto& v : bandGainReductionDb)
            v.store (0.0f, std::memory_order_release);

        updatePeakMeter (mainBus, 1.0, numSamples, outputPeak, outputLevelDb);
        engineAsleep = true;
        return;
    }

    // Waking from a full bypass: whatever the engine held is from before it and must not be heard.
    // It starts again from silence, and the output stays dry until its delay lines hold fresh audio
    // and its filters have settled; then the usual fade.
    if (engineAsleep)
    {
        restartEngine();
        engineAsleep = false;
        bypassHoldSamples = latency + (int) std::round (0.01 * fs);
    }

    const double bypassTarget = bypassOn ? 1.0 : 0.0;

    // The engine needs ordered crossovers; the parameters themselves are independent.
    const double f1 = (double) params.crossover[0].get();
    const double f2 = juce::jmax (f1, (double) params.crossover[1].get());
    const double f3 = juce::jmax (f2, (double) params.crossover[2].get());
    mainSplitter.setCrossovers (f1, f2, f3);

    const double outputGainDb = (double) params.outputGain.get();
    const bool modeB = params.mode->load() > 0.5f;
    const bool autoGain = params.autoGain->load() > 0.5f;
    const bool applyInputGain = std::abs (params.inputGain.get()) > 0.0001f;

    if (applyInputGain)
        for (int ch = 0; ch < mainChannels; ++ch)
            mainBus.applyGain (ch, 0, numSamples, (SampleType) inputGain);

    auto& bandBuffers = set.bandBuffers;
    for (auto& b : bandBuffers)
    {
        resizeInPlace (b, mainChannels, numSamples);
        clearChannelsFrom (b, mainSplitter.getNumChannels()); // channels the splitter was not prepared for
    }

    mainSplitter.process (mainBus, bandBuffers[0], bandBuffers[1], bandBuffers[2], bandBuffers[3]);

    auto& sidechainBands = set.sidechainBandBuffers;

    if (sidechainActive)
    {
        auto sidechain = busView (*this, buffer, 1);

        if (applyInputGain)
            for (int ch = 0; ch < sidechain.getNumChannels(); ++ch)
                sidechain.applyGain (ch, 0, numSamples, (SampleType) inputGain);

        for (auto& b : sidechainBands)
        {
            resizeInPlace (b, sidechain.getNumChannels(), numSamples);
            clearChannelsFrom (b, sidechainSplitter.getNumChannels());
        }

        sidechainSplitter.setCrossovers (f1, f2, f3);
        sidechainSplitter.process (sidechain, sidechainBands[0], sidechainBands[1], sidechainBands[2], sidechainBands[3]);
    }

    bool soloed[4];
    bool anySolo = false;
    for (int b = 0; b < numBands; ++b)
    {
        soloed[b] = params.solo[(size_t) b]->load() > 0.5f;
        anySolo = anySolo || soloed[b];
    }

    const double lowerEdges[4] = { 20.0, f1, f2, f3 };
    const double mixPercent = (double) params.mix.get();

    BandProcessor* bandPointers[numBands];
    BandProcessor::Signals<SampleType> signals[numBands];

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = bands[(size_t) b];

        BandProcessor::BlockSettings settings;
        settings.thresholdDb = (double) params.threshold[(size_t) b].get();
        settings.lowerEdgeHz = lowerEdges[b];
        settings.autoGain = autoGain;
        settings.outputGainDb = outputGainDb;
        settings.mixPercent = mixPercent;
        settings.lookaheadSamples = latency;
        settings.modeB = modeB;
        band.setBlockParameters (settings);

        bandPointers[b] = &band;
        signals[b] = { &bandBuffers[(size_t) b], sidechainActive ? &sidechainBands[(size_t) b] : &bandBuffers[(size_t) b],
                       params.bandBypass[(size_t) b]->load() > 0.5f,
                       bandInputGainCache[(size_t) b] (params.bandInputGain[(size_t) b].get()),
                       bandOutputGainCache[(size_t) b] (params.bandOutputGain[(size_t) b].get()) };
    }

    // All four bands at once: their detectors and envelopes share vector registers.
    BandProcessor::processTogether (bandPointers, signals, numBands);

    for (int b = 0; b < numBands; ++b)
    {
        const bool shown = ! signals[b].bypassed && (! anySolo || soloed[b]);
        bandGainReductionDb[(size_t) b].store (shown ? (float) bands[(size_t) b].gainReductionDb : 0.0f, std::memory_order_release);
    }

    // The audible sum; solo silences every band that is not soloed.
    for (int ch = 0; ch < mainChannels; ++ch)
        mainBus.clear (ch, 0, numSamples);

    for (int b = 0; b < numBands; ++b)
    {
        if (anySolo && ! soloed[b])
            continue;

        const auto& bandBuffer = bandBuffers[(size_t) b];
        double level = 0.0;

        for (int ch = 0; ch < mainChannels; ++ch)
        {
            if (ch >= bandBuffer.getNumChannels())
                continue;

            const SampleType* x = bandBuffer.getReadPointer (ch);
            mainBus.addFrom (ch, 0, x, numSamples);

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
            bandLevelDb[(size_t) b].store (level > 1e-10 ? (float) (20.0 * std::log10 (level)) : -200.0f,
                                           std::memory_order_release);
    }

    const double rampStep = 1.0 / (0.03 * juce::jmax (fs, 1.0));
    SampleType* const* out = mainChannels > 0 ? mainBus.getArrayOfWritePointers() : nullptr;

    // Bypass cross-fade towards the delayed dry signal.
    if (bypassMix > 0.0 || bypassTarget > 0.0)
        crossFade (out, dry, mainChannels, numSamples, bypassMix, bypassTarget, rampStep, bypassHoldSamples);

    // Listen cross-fade towards the key signal (or the dry signal without an active sidechain).
    const double listenTarget = listenOn ? 1.0 : 0.0;

    if (listenTarget == 1.0 || listenMix > 0.0)
    {
        int noHold = 0;
        crossFade (out, (sidechainActive && dryDelayLength > 0) ? set.listenBuffer : dry, mainChannels, numSamples,
                   listenMix, listenTarget, rampStep, noHold);
    }

    updatePeakMeter (mainBus, 1.0, numSamples, outputPeak, outputLevelDb);
}

template void TarnwickAudioProcessor::processInternal<float> (juce::AudioBuffer<float>&);
template void TarnwickAudioProcessor::processInternal<double> (juce::AudioBuffer<double>&);
