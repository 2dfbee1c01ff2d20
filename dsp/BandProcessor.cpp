#include "dsp/BandProcessor.h"
#include "dsp/simd/Dispatch.h"

#include <cmath>
#include <cstring>
#include <limits>

BandProcessor::BandProcessor()
{
    // A usable 44.1 kHz state before the first preparation, so nothing divides by zero.
    prepare (44100.0, 1, 1);
}

double BandProcessor::minimumTimeForEdge (double lowerEdgeHz) noexcept
{
    return juce::jlimit (0.1, 25.0, 1000.0 / juce::jmax (lowerEdgeHz, 20.0));
}

void BandProcessor::prepare (double newSampleRate, int mainChannels, int keyChannels)
{
    sampleRate = newSampleRate;
    kneeAverageCoeff = std::exp (-1.0 / (2.0 * sampleRate));
    lastAttackMs = lastReleaseMs = -1.0;  // the coefficients depend on the rate

    crest.sampleRate = sampleRate;
    crest.coeff = std::exp (-1.0 / (0.2 * sampleRate));

    flux.prepare (sampleRate, keyChannels);
    detectorInput.assign ((size_t) juce::jmax (1, keyChannels), 0.0);
    keyChunk.assign (detectorInput.size() * (size_t) chunkSize, 0.0);

    delayLength = (int) std::ceil (0.005 * sampleRate) + 1;
    numDelayChannels = juce::jmax (0, mainChannels);
    delayLines.assign ((size_t) numDelayChannels * (size_t) delayLength, 0.0);
    gainHistory.assign ((size_t) juce::jmax (1, delayLength + 1), 1.0);

    mixSmoother.reset ((int) std::floor (0.02 * sampleRate));
    mixSmoother.setCurrentAndTargetValue (1.0);

    reset();
}

void BandProcessor::reset() noexcept
{
    peakStageDb = smoothStageDb = reductionAverage = gainReductionDb = 0.0;
    crest.peakPower = crest.meanPower = 0.0;

    flux.reset();
    std::fill (detectorInput.begin(), detectorInput.end(), 0.0);
    std::fill (keyChunk.begin(), keyChunk.end(), 0.0);

    std::fill (delayLines.begin(), delayLines.end(), 0.0);
    delayWritePos = 0;
    effectiveDelay = 0;

    std::fill (gainHistory.begin(), gainHistory.end(), 1.0);
    gainHistoryLength = 0;  // the next block sets the history up again for its lookahead
    gainHistoryPos = 0;
    gainHistorySum = 0.0;
}

void BandProcessor::setBlockParameters (const BlockSettings& s) noexcept
{
    thresholdDb = s.thresholdDb;
    modeB = s.modeB;

    const double t = minimumTimeForEdge (s.lowerEdgeHz);
    crest.minimumTimeMs = t;
    flux.minimumTimeMs = t;

    makeupDb = s.autoGain ? -thresholdDb : s.outputGainDb;

    mixSmoother.setTargetValue (juce::jlimit (0.0, 1.0, s.mixPercent * 0.01));

    effectiveDelay = juce::jmin (delayLength - 1, juce::jmax (0, s.lookaheadSamples));

    const int length = juce::jmin (effectiveDelay + 1, (int) gainHistory.size());

    if (length != gainHistoryLength)
    {
        std::fill (gainHistory.begin(), gainHistory.end(), 1.0);
        gainHistoryPos = 0;
        gainHistorySum = (double) length;
        gainHistoryLength = length;
    }
}

namespace
{
    /** Gathers one member of up to four bands into lanes; lanes without a band repeat the first. */
    template <typename V, typename Getter>
    SIMD_INLINE V gather (BandProcessor* const* bands, int numBands, Getter get) noexcept
    {
        double values[BandProcessor::maxTogether];
        for (int lane = 0; lane < BandProcessor::maxTogether; ++lane)
            values[lane] = get (*bands[lane < numBands ? lane : 0]);
        return simd::load<V> (values);
    }
}

template <typename SampleType>
void BandProcessor::processTogether (BandProcessor* const* bands, const Signals<SampleType>* signals, int numBands) noexcept
{
    numBands = juce::jlimit (0, maxTogether, numBands);

   #if defined (__x86_64__) || defined (__i386__)
    if (simd::wideVectorsEnabled())
        return runTogetherWide (bands, signals, numBands);
   #endif

    runTogether<simd::Float64x2x2> (bands, signals, numBands);
}

#if defined (__x86_64__) || defined (__i386__)
// The same code compiled for AVX2 (without FMA, so the arithmetic and its rounding are unchanged);
// everything runTogether uses is force-inlined, so no AVX instruction leaks into shared code.
__attribute__ ((target ("avx2"))) void BandProcessor::runTogetherWide (BandProcessor* const* bands, const Signals<float>* signals, int numBands) noexcept
{
    runTogether<simd::Float64x4> (bands, signals, numBands);
}

__attribute__ ((target ("avx2"))) void BandProcessor::runTogetherWide (BandProcessor* const* bands, const Signals<double>* signals, int numBands) noexcept
{
    runTogether<simd::Float64x4> (bands, signals, numBands);
}
#else
void BandProcessor::runTogetherWide (BandProcessor* const* bands, const Signals<float>* signals, int numBands) noexcept
{
    runTogether<simd::Float64x2x2> (bands, signals, numBands);
}

void BandProcessor::runTogetherWide (BandProcessor* const* bands, const Signals<double>* signals, int numBands) noexcept
{
    runTogether<simd::Float64x2x2> (bands, signals, numBands);
}
#endif

template <typename V, typename SampleType>
SIMD_INLINE void BandProcessor::runTogether (BandProcessor* const* bands, const Signals<SampleType>* signals, int numBands) noexcept
{
    using namespace simd;
    using Mask = decltype (V{} < V{});

    // Per band, what the scalar formulation keeps in locals.
    struct Lane
    {
        SampleType* const* bandData = nullptr;
        const SampleType* const* keyData = nullptr;
        int bandChannels = 0, keyChannels = 0;
        double keyScale = 1.0, inputGain = 1.0, outputGain = 1.0, reciprocalLength = 1.0;
        bool runs = false;      // has samples and a prepared history
        bool detects = false;   // runs and is not bypassed
    };

    Lane lanes[maxTogether];
    int numSamples = std::numeric_limits<int>::max();

    for (int b = 0; b < numBands; ++b)
        numSamples = juce::jmin (numSamples, signals[b].band->getNumSamples());

    std::int64_t detectingLanes[maxTogether] = {}, modeBLanes[maxTogether] = {};
    bool anyDetects = false, anyModeA = false, anyModeB = false;

    for (int b = 0; b < numBands; ++b)
    {
        auto& band = *bands[b];
        const auto& sig = signals[b];
        auto& lane = lanes[b];
        lane.bandChannels = juce::jmin (sig.band->getNumChannels(), band.numDelayChannels);
        lane.keyChannels = juce::jmin (sig.key->getNumChannels(), (int) band.detectorInput.size());
        lane.bandData = lane.bandChannels > 0 ? sig.band->getArrayOfWritePointers() : nullptr;
        lane.keyData = sig.key->getArrayOfReadPointers();
        lane.keyScale = 1.0 / (double) juce::jmax (lane.keyChannels, 1);
        lane.inputGain = sig.bandInputGain;
        lane.outputGain = sig.bandOutputGain;
        lane.runs = numSamples > 0 && band.gainHistoryLength > 0;
        lane.detects = lane.runs && ! sig.bypassed;
        lane.reciprocalLength = lane.runs ? 1.0 / (double) band.gainHistoryLength : 1.0;  // a multiply per sample instead of a divide

        detectingLanes[b] = lane.detects ? -1 : 0;
        modeBLanes[b] = band.modeB ? -1 : 0;
        anyDetects = anyDetects || lane.detects;
        anyModeA = anyModeA || (lane.detects && ! band.modeB);
        anyModeB = anyModeB || (lane.detects && band.modeB);
    }

    if (numBands == 0 || numSamples <= 0)
        return;

    bool allDetecting = numBands == maxTogether;
    for (int b = 0; b < numBands; ++b)
        allDetecting = allDetecting && lanes[b].detects;

    Mask detecting, laneModeB;
    static_assert (sizeof (Mask) == sizeof (detectingLanes));
    std::memcpy (&detecting, detectingLanes, sizeof (detecting));
    std::memcpy (&laneModeB, modeBLanes, sizeof (laneModeB));
    const Mask noLanes = detecting & ~detecting;

    // Constants of the block, lane by lane.
    const V threshold = gather<V> (bands, numBands, [] (auto& p) { return p.thresholdDb; });
    const V halfThreshold = threshold / 2.0;
    const V makeup = gather<V> (bands, numBands, [] (auto& p) { return p.makeupDb; });
    const V kneeCoeff = gather<V> (bands, numBands, [] (auto& p) { return p.kneeAverageCoeff; });
    const V oneMinusKneeCoeff = 1.0 - kneeCoeff;
    const V crestCoeff = gather<V> (bands, numBands, [] (auto& p) { return p.crest.coeff; });
    const V oneMinusCrestCoeff = 1.0 - crestCoeff;
    const V crestMinimum = gather<V> (bands, numBands, [] (auto& p) { return p.crest.minimumTimeMs; });
    const V fluxMinimum = gather<V> (bands, numBands, [] (auto& p) { return p.flux.minimumTimeMs; });
    const V msToSamples = 0.001 * gather<V> (bands, numBands, [] (auto& p) { return p.sampleRate; });

    SpectralFluxDetector::Coefficients<V> fluxCoeffs;
    {
        auto fluxCoeff = [&] (double SpectralFluxDetector::* member)
        { return gather<V> (bands, numBands, [member] (auto& p) { return p.flux.*member; }); };
        fluxCoeffs.attack = fluxCoeff (&SpectralFluxDetector::attackEnvCoeff);
        fluxCoeffs.release = fluxCoeff (&SpectralFluxDetector::releaseEnvCoeff);
        fluxCoeffs.floor = fluxCoeff (&SpectralFluxDetector::floorCoeff);
        fluxCoeffs.smooth = fluxCoeff (&SpectralFluxDetector::smoothCoeff);
        fluxCoeffs.oneMinusAttack = 1.0 - fluxCoeffs.attack;
        fluxCoeffs.oneMinusRelease = 1.0 - fluxCoeffs.release;
        fluxCoeffs.oneMinusFloor = 1.0 - fluxCoeffs.floor;
        fluxCoeffs.oneMinusSmooth = 1.0 - fluxCoeffs.smooth;
    }

    // State, lane by lane; written back after the block.
    V peakStage = gather<V> (bands, numBands, [] (auto& p) { return p.peakStageDb; });
    V smoothStage = gather<V> (bands, numBands, [] (auto& p) { return p.smoothStageDb; });
    V reduction = gather<V> (bands, numBands, [] (auto& p) { return p.gainReductionDb; });
    V reductionAverageV = gather<V> (bands, numBands, [] (auto& p) { return p.reductionAverage; });
    V crestPeak = gather<V> (bands, numBands, [] (auto& p) { return p.crest.peakPower; });
    V crestMean = gather<V> (bands, numBands, [] (auto& p) { return p.crest.meanPower; });
    V attackEnv = gather<V> (bands, numBands, [] (auto& p) { return p.flux.attackEnv; });
    V releaseEnv = gather<V> (bands, numBands, [] (auto& p) { return p.flux.releaseEnv; });
    V floorFollower = gather<V> (bands, numBands, [] (auto& p) { return p.flux.floorFollower; });
    V smoothedFlux = gather<V> (bands, numBands, [] (auto& p) { return p.flux.smoothedFlux; });
    V fluxAttackMs = gather<V> (bands, numBands, [] (auto& p) { return p.flux.attackMs; });
    V fluxReleaseMs = gather<V> (bands, numBands, [] (auto& p) { return p.flux.releaseMs; });
    V lastAttack = gather<V> (bands, numBands, [] (auto& p) { return p.lastAttackMs; });
    V lastRelease = gather<V> (bands, numBands, [] (auto& p) { return p.lastReleaseMs; });
    V attackCoeffV = gather<V> (bands, numBands, [] (auto& p) { return p.attackCoeff; });
    V releaseCoeffV = gather<V> (bands, numBands, [] (auto& p) { return p.releaseCoeff; });

    constexpr double dbToNepers = 2.302585092994046 / 20.0;   // 10^(dB / 20) = e^(dB * ln10 / 20)
    constexpr double log10OfE = 0.43429448190325182765;

    // The block runs in chunks, each in three passes: the key side of every band (detector level,
    // flux history and analysis), which depends on nothing the compressor computes; then the four
    // compressors side by side, sample by sample; then mix, moving average and delay, band by band.
    // Each pass is a tight loop of its own, and the middle one has no calls in it.
    alignas (32) double levelIn[chunkSize][maxTogether] = {}, scaledIn[chunkSize][maxTogether] = {},
                        normIn[chunkSize][maxTogether] = {}, gainOut[chunkSize][maxTogether];

    for (int chunkStart = 0; chunkStart < numSamples; chunkStart += chunkSize)
    {
        const int chunkLength = juce::jmin (chunkSize, numSamples - chunkStart);

        // Key side: mean absolute key value over the key channels after band input gain, and the
        // flux history (the analysis runs when a hop is due).
        for (int b = 0; b < numBands; ++b)
        {
            if (! lanes[b].detects)
                continue;

            auto& band = *bands[b];
            const auto& lane = lanes[b];
            double* const detector = band.detectorInput.data();
            double* const values = band.keyChunk.data();

            for (int n = 0; n < chunkLength; ++n)
            {
                const int i = chunkStart + n;
                double sum = 0.0;

                for (int k = 0; k < lane.keyChannels; ++k)
                {
                    const double v = (double) lane.keyData[k][i] * lane.inputGain;
                    values[k * chunkSize + n] = v;
                    sum += std::abs (v);
                }

                levelIn[n][b] = lane.keyScale * sum;
            }

            // The detector remembers the last sample's values; a key with no channels feeds the
            // history the first of them, unchanged, as it does sample by sample.
            if (lane.keyChannels > 0)
                for (int k = 0; k < lane.keyChannels; ++k)
                    detector[k] = values[k * chunkSize + chunkLength - 1];
            else
                std::fill (values, values + chunkLength, detector[0]);

            band.flux.pushKeys (values, chunkSize, juce::jmax (1, lane.keyChannels), chunkLength,
                                &scaledIn[0][b], &normIn[0][b], maxTogether);
        }

        // The knee power z^e sits in the recursion, and z (the slow knee average) moves by a few
        // parts in a million per sample. So after one exact power per chunk, each sample scales the
        // previous power by (z / z_prev)^e = (1 + u)^e from its series to u^4 (exact to far below a
        // unit in the last place while |u| <= 2^-12; a larger step, or a change of exponent, takes
        // the exact power again). 1 / z^e follows the same way, so the gain computer multiplies where
        // it would divide. This keeps the recursion's chain of dependent operations short.
        bool powerValid = false, releasePowerValid = false;
        V releasePower = broadcast<V> (1.0), previousRelease = broadcast<V> (1.0), inversePreviousRelease = broadcast<V> (1.0);
        V power = broadcast<V> (1.0), inversePower = broadcast<V> (1.0);
        V previousBase = broadcast<V> (1.0), inversePreviousBase = broadcast<V> (1.0), previousExponent = broadcast<V> (0.0);
        V up1 {}, up2 {}, up3 {}, up4 {}, down1 {}, down2 {}, down3 {}, down4 {};

        // The compressors, four lanes at a time.
        for (int n = 0; n < chunkLength; ++n)
        {
            V gain = broadcast<V> (1.0);  // the compressor's gain; unity for a bypassed band

            if (anyDetects)
            {
                const V x = load<V> (levelIn[n]), fluxScaled = load<V> (scaledIn[n]), fluxNorm = load<V> (normIn[n]);

                V newAttackEnv = attackEnv, newReleaseEnv = releaseEnv, newFloor = floorFollower, newSmoothed = smoothedFlux;
                SpectralFluxDetector::followFlux (newAttackEnv, newReleaseEnv, newFloor, newSmoothed, fluxScaled, fluxNorm, fluxCoeffs);

                const V p = x * x;
                const V newCrestPeak = vmax (p, crestCoeff * crestPeak + oneMinusCrestCoeff * p);
                const V newCrestMean = crestCoeff * crestMean + oneMinusCrestCoeff * p;

                // Only the timing sources some band uses this block are worked out.
                V attackMs = broadcast<V> (80.0), releaseMs = broadcast<V> (1000.0);

                if (anyModeB)
                {
                    const V unclampedAttack = SpectralFluxDetector::proposeAttack (newAttackEnv, fluxMinimum, attackMs);

                    // The release is 2000 / y^0.8 - a with y = max(release envelope, 0.001). The
                    // envelope glides by at most a few parts in a thousand per sample between analyses,
                    // so y^-0.8 (and 1 / y) follow by their series in u = y / y_prev - 1, the same way
                    // as the knee power below; a jump (an analysis, the 0.001 floor) takes the exact value.
                    const V y = vmax (newReleaseEnv, broadcast<V> (0.001));
                    const V u = (y - previousRelease) * inversePreviousRelease;
                    const V releaseStepped = releasePower * (1.0 + u * (-0.8 + u * (0.72 + u * (-0.672 + u * (0.6384
                                                 + u * (-0.612864 + u * 0.5924352))))));
                    const V inverseStepped = inversePreviousRelease * (1.0 + u * (-1.0 + u * (1.0 + u * (-1.0 + u * (1.0
                                                 + u * (-1.0 + u * 1.0))))));
                    const Mask releaseSmall = vabs (u) <= broadcast<V> (1.0 / 256.0);

                    if (releasePowerValid && allTrue (releaseSmall))
                    {
                        releasePower = releaseStepped;
                        inversePreviousRelease = inverseStepped;
                    }
                    else
                    {
                        const Mask keep = releasePowerValid ? releaseSmall : noLanes;
                        releasePower = select (keep, releaseStepped, vpow (y, broadcast<V> (-0.8)));
                        inversePreviousRelease = select (keep, inverseStepped, 1.0 / y);
                        releasePowerValid = true;
                    }

                    previousRelease = y;
                    releaseMs = vlimit (fluxMinimum, broadcast<V> (1000.0), 2000.0 * releasePower - unclampedAttack);
                    fluxAttackMs = select (detecting & laneModeB, attackMs, fluxAttackMs);
                    fluxReleaseMs = select (detecting & laneModeB, releaseMs, fluxReleaseMs);
                }

                if (anyModeA)
                {
                    const V crestFactor = vmax (broadcast<V> (1.0), vsqrt (vmax (newCrestPeak, broadcast<V> (1e-24)))
                                                                    / vsqrt (vmax (newCrestMean, broadcast<V> (1e-24))));
                    const V crestSquared = crestFactor * crestFactor;
                    const V unclampedAttack = 160.0 / crestSquared;
                    const V crestAttack = vlimit (crestMinimum, broadcast<V> (80.0), unclampedAttack);
                    const V crestRelease = vlimit (crestMinimum, broadcast<V> (1000.0), 2000.0 / crestSquared - unclampedAttack);
                    attackMs = select (laneModeB, attackMs, crestAttack);
                    releaseMs = select (laneModeB, releaseMs, crestRelease);
                }

                // The times sit on their limits for long stretches: the coefficients are only worked
                // out again when a time changes.
                const Mask attackChanged = detecting & (attackMs != lastAttack);
                if (anyTrue (attackChanged))
                {
                    attackCoeffV = select (attackChanged, vexp (-1.0 / (attackMs * msToSamples)), attackCoeffV);
                    lastAttack = select (attackChanged, attackMs, lastAttack);
                }

                const Mask releaseChanged = detecting & (releaseMs != lastRelease);
                if (anyTrue (releaseChanged))
                {
                    releaseCoeffV = select (releaseChanged, vexp (-1.0 / (releaseMs * msToSamples)), releaseCoeffV);
                    lastRelease = select (releaseChanged, releaseMs, lastRelease);
                }

                // Adaptive knee: widens with the recent amount of gain reduction.
                const V newAverage = kneeCoeff * reductionAverageV + oneMinusKneeCoeff * (reduction + halfThreshold);
                const V amount = vmax (broadcast<V> (0.0), newAverage - halfThreshold);
                const V exponent = select (newSmoothed > broadcast<V> (0.1), broadcast<V> (0.6), broadcast<V> (0.05));
                const V kneeBase = amount + 1e-12;

                const V u = (kneeBase - previousBase) * inversePreviousBase;
                const V stepped = power * (1.0 + u * (up1 + u * (up2 + u * (up3 + u * up4))));
                const V inverseStepped = inversePower * (1.0 + u * (down1 + u * (down2 + u * (down3 + u * down4))));
                const Mask small = (vabs (u) <= broadcast<V> (1.0 / 4096.0)) & (exponent == previousExponent);

                if (powerValid && allTrue (small))
                {
                    power = stepped;
                    inversePower = inverseStepped;
                }
                else
                {
                    // Lane by lane, so that no band's result depends on its neighbours.
                    const Mask keep = powerValid ? small : noLanes;
                    const V exact = vpow (kneeBase, exponent);
                    power = select (keep, stepped, exact);
                    inversePower = select (keep, inverseStepped, 1.0 / exact);
                    powerValid = true;

                    // Binomial series coefficients of (1 + u)^e and (1 + u)^-e.
                    const V e = exponent, f = -exponent;
                    up1 = e; up2 = up1 * (e - 1.0) / 2.0; up3 = up2 * (e - 2.0) / 3.0; up4 = up3 * (e - 3.0) / 4.0;
                    down1 = f; down2 = down1 * (f - 1.0) / 2.0; down3 = down2 * (f - 2.0) / 3.0; down4 = down3 * (f - 3.0) / 4.0;
                    previousExponent = exponent;
                }

                previousBase = kneeBase;
                inversePreviousBase = 1.0 / kneeBase;  // off the recursion's path: the next sample needs it

                // knee = max(2, 2.5 z^e) dB, and 1 / (2 knee) = min(1/4, 0.2 / z^e).
                const V knee = vmax (broadcast<V> (2.0), 2.5 * power);
                const V inverseTwoKnee = vmin (broadcast<V> (0.25), 0.2 * inversePower);

                // Infinite-ratio gain computer with a soft knee.
                const V levelDb = 20.0 * (vlog (vabs (x) + 1e-12) * log10OfE);
                const V over = levelDb - threshold;
                const V inKnee = (over + knee * 0.5) * (over + knee * 0.5) * inverseTwoKnee;
                const V r = select (2.0 * over < -knee, broadcast<V> (0.0), select (2.0 * vabs (over) <= knee, inKnee, over));

                const V newPeak = vmax (r, releaseCoeffV * peakStage + (1.0 - releaseCoeffV) * r);
                const V newSmooth = attackCoeffV * smoothStage + (1.0 - attackCoeffV) * newPeak;

                // A bypassed band's detectors and envelopes stand still (and with every band
                // detecting, nothing needs blending).
                if (allDetecting)
                {
                    attackEnv = newAttackEnv;
                    releaseEnv = newReleaseEnv;
                    floorFollower = newFloor;
                    smoothedFlux = newSmoothed;
                    crestPeak = newCrestPeak;
                    crestMean = newCrestMean;
                    reductionAverageV = newAverage;
                    peakStage = newPeak;
                    smoothStage = newSmooth;
                    reduction = newSmooth;
                    gain = vexp ((makeup - reduction) * dbToNepers);
                }
                else
                {
                    attackEnv = select (detecting, newAttackEnv, attackEnv);
                    releaseEnv = select (detecting, newReleaseEnv, releaseEnv);
                    floorFollower = select (detecting, newFloor, floorFollower);
                    smoothedFlux = select (detecting, newSmoothed, smoothedFlux);
                    crestPeak = select (detecting, newCrestPeak, crestPeak);
                    crestMean = select (detecting, newCrestMean, crestMean);
                    reductionAverageV = select (detecting, newAverage, reductionAverageV);
                    peakStage = select (detecting, newPeak, peakStage);
                    smoothStage = select (detecting, newSmooth, smoothStage);
                    reduction = select (detecting, newSmooth, reduction);
                    gain = select (detecting, vexp ((makeup - reduction) * dbToNepers), gain);
                }
            }

            store (gain, gainOut[n]);
        }

        // Mix, moving average over the lookahead window, delay: band by band. (The band's members
        // are copied into locals for the loop: the compiler cannot keep them in registers while the
        // loop writes through the buffer pointers.)
        for (int b = 0; b < numBands; ++b)
        {
            const auto& lane = lanes[b];
            if (! lane.runs)
                continue;

            auto& band = *bands[b];
            double* const history = band.gainHistory.data();
            const int length = band.gainHistoryLength;
            const int delayLength = band.delayLength;
            const int delay = band.effectiveDelay;
            auto mix = band.mixSmoother;
            double historySum = band.gainHistorySum;
            int historyPos = band.gainHistoryPos;
            int writePos = band.delayWritePos;
            double* const lines = band.delayLines.data();

            double factors[chunkSize];

            for (int n = 0; n < chunkLength; ++n)
            {
                const double g = gainOut[n][b];
                const double m = mix.getNextValue();

                // The sum is rebuilt exactly once per lap so rounding never accumulates.
                historySum += g - history[historyPos];
                history[historyPos] = g;

                if (++historyPos >= length)
                {
                    historyPos = 0;
                    double exact = 0.0;
                    for (int h = 0; h < length; ++h)
                        exact += history[h];
                    historySum = exact;
                }

                const double average = historySum * lane.reciprocalLength;
                factors[n] = (1.0 - m) + m * lane.inputGain * average * lane.outputGain;
            }

            // Delay and apply, channel by channel in stretches in which neither position wraps around
            // the line (each sample still writes its input before reading the delayed one, as D may be 0).
            for (int ch = 0; ch < lane.bandChannels; ++ch)
            {
                double* const line = lines + (size_t) ch * (size_t) delayLength;
                SampleType* const data = lane.bandData[ch] + chunkStart;
                int w = writePos;

                for (int n = 0; n < chunkLength;)
                {
                    int rp = w - delay;
                    if (rp < 0)
                        rp += delayLength;

                    const int stretch = juce::jmin (chunkLength - n, delayLength - w, delayLength - rp);

                    double* const writeAt = line + w;
                    const double* const readAt = line + rp;
                    for (int t = 0; t < stretch; ++t)
                    {
                        writeAt[t] = (double) data[n + t];
                        data[n + t] = (SampleType) (factors[n + t] * readAt[t]);
                    }

                    n += stretch;
                    w += stretch;
                    if (w == delayLength)
                        w = 0;
                }
            }

            writePos = (int) (((juce::int64) writePos + chunkLength) % delayLength);

            band.mixSmoother = mix;
            band.gainHistorySum = historySum;
            band.gainHistoryPos = historyPos;
            band.delayWritePos = writePos;
        }
    }

    for (int b = 0; b < numBands; ++b)
    {
        if (! lanes[b].runs)
            continue;

        auto& band = *bands[b];
        band.peakStageDb = peakStage[b];
        band.smoothStageDb = smoothStage[b];
        band.gainReductionDb = reduction[b];
        band.reductionAverage = reductionAverageV[b];
        band.crest.peakPower = crestPeak[b];
        band.crest.meanPower = crestMean[b];
        band.flux.attackEnv = attackEnv[b];
        band.flux.releaseEnv = releaseEnv[b];
        band.flux.floorFollower = floorFollower[b];
        band.flux.smoothedFlux = smoothedFlux[b];
        band.flux.attackMs = fluxAttackMs[b];
        band.flux.releaseMs = fluxReleaseMs[b];
        band.lastAttackMs = lastAttack[b];
        band.lastReleaseMs = lastRelease[b];
        band.attackCoeff = attackCoeffV[b];
        band.releaseCoeff = releaseCoeffV[b];
        band.recoverFromNonFinite();
    }
}

void BandProcessor::recoverFromNonFinite() noexcept
{
    // A NaN or infinity from the host must not live on in the envelopes and running sums: start the
    // band again from silence instead (the delay lines flush themselves within the lookahead).
    flux.recoverFromNonFinite();

    if (std::isfinite (peakStageDb + smoothStageDb + reductionAverage + gainReductionDb
                       + crest.peakPower + crest.meanPower + gainHistorySum))
        return;

    peakStageDb = smoothStageDb = reductionAverage = gainReductionDb = 0.0;
    crest.peakPower = crest.meanPower = 0.0;
    std::fill (gainHistory.begin(), gainHistory.end(), 1.0);
    gainHistoryPos = 0;
    gainHistorySum = (double) gainHistoryLength;
    std::fill (delayLines.begin(), delayLines.end(), 0.0);
}

template void BandProcessor::processTogether<float> (BandProcessor* const*, const Signals<float>*, int) noexcept;
template void BandProcessor::processTogether<double> (BandProcessor* const*, const Signals<double>*, int) noexcept;
