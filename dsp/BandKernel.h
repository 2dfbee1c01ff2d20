#pragma once

// The band engine's kernel: up to four band compressors side by side over one block, one band
// per vector lane. Included by BandEngine.cpp alone, where it is compiled once for the portable
// vectors and once for AVX2.

#include "dsp/BandEngine.h"
#include "dsp/BandKernelState.h"
#include "dsp/CrestFactorDetector.h"
#include "dsp/KneeGainComputer.h"
#include "dsp/TimingLimits.h"
#include "dsp/simd/SteppedPowers.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>


// The kernel is written in the vector helpers' names. This header is BandEngine.cpp's alone.
using namespace band_kernel;

/**
    Up to four bands over one block, one band per vector lane. The block runs in chunks, each in
    three passes: the key side of every band (detector level, flux history and analysis), which
    depends on nothing the compressor computes; then the compressors side by side (their timing,
    then the knee and envelopes sample by sample, then the gains); then mix and moving average (the
    bands side by side where their histories move together) and delay, band by band. Each pass is a
    tight loop of its own, and the loops have no calls in them but the flux analysis.
*/
template <typename V, typename SampleType, bool glides>
class BandEngine::Kernel
{
public:
    using Mask = decltype (V {} < V {});

    SIMD_INLINE Kernel (BandEngine& engineIn, const Signals<SampleType>* signals) noexcept
        : engine (engineIn), numBands (engineIn.numBands)
    {
        for (int b = 0; b < numBands; ++b)
            numSamples = juce::jmin (numSamples, signals[b].band->getNumSamples());

        std::int64_t detectingLanes[maxBands] = {}, modeBLanes[maxBands] = {};
        flags.allDetecting = numBands == maxBands;

        for (int b = 0; b < numBands; ++b)
        {
            const auto& band = engine.bands[(size_t) b];
            const auto& sig = signals[b];
            auto& lane = lanes[b];
            lane.bandChannels = juce::jmin (sig.band->getNumChannels(), band.delay.getNumChannels());
            lane.keyChannels = juce::jmin (sig.key->getNumChannels(), (int) band.detectorInput.size());
            lane.bandData = lane.bandChannels > 0 ? sig.band->getArrayOfWritePointers() : nullptr;
            lane.keyData = sig.key->getArrayOfReadPointers();
            lane.keyScale = 1.0 / (double) juce::jmax (lane.keyChannels, 1);
            lane.inputGain = sig.bandInputGain;
            lane.outputGain = sig.bandOutputGain;
            const auto& end = band.gainsAtBlockEnd;
            lane.inputGainFrom = end.valid ? end.bandInputGain : lane.inputGain;
            lane.outputGainFrom = end.valid ? end.bandOutputGain : lane.outputGain;
            lane.makeupTo = band.makeupDb;
            lane.makeupFrom = end.valid ? end.makeupDb : band.makeupDb;
            lane.placement = BandEngine::placementOf (band, sig);
            // A stereo key gives its own component; a mono one (a mono sidechain) keys every placement.
            lane.keyComponent = lane.placement != StereoPlacement::stereo && lane.keyChannels == 2;
            lane.runs = numSamples > 0 && band.gainHistoryLength > 0;
            lane.detects = lane.runs && ! sig.bypassed;
            lane.reciprocalLength = lane.runs ? 1.0 / (double) band.gainHistoryLength : 1.0;  // a multiply per sample instead of a divide

            detectingLanes[b] = lane.detects ? -1 : 0;
            modeBLanes[b] = band.modeB ? -1 : 0;
            flags.anyDetects = flags.anyDetects || lane.detects;
            flags.anyModeA = flags.anyModeA || (lane.detects && ! band.modeB);
            flags.anyModeB = flags.anyModeB || (lane.detects && band.modeB);
            flags.allDetecting = flags.allDetecting && lane.detects;
        }

        static_assert (sizeof (Mask) == sizeof (detectingLanes));
        std::memcpy (&flags.detecting, detectingLanes, sizeof (flags.detecting));
        std::memcpy (&flags.laneModeB, modeBLanes, sizeof (flags.laneModeB));
    }

    SIMD_INLINE void run() noexcept
    {
        if (numSamples <= 0)
            return;

        const Constants c (*this);
        auto& lanesState = engine.state;

        // The moving state into registers by name, once per block; lanes that do not detect keep
        // their values through the block, so every lane goes back as it stands.
        MovingState<V> moving;
        TimingState<V> timing;
       #define TARNWICK_LOAD_MOVING(lane, member, atRest, restartedBy) moving.member = load<V> (lanesState.lane);
       #define TARNWICK_LOAD_TIMING(lane, member, atRest, restartedBy) timing.member = load<V> (lanesState.lane);
        TARNWICK_BAND_MOVING_VALUES (TARNWICK_LOAD_MOVING)
        TARNWICK_BAND_TIMING_VALUES (TARNWICK_LOAD_TIMING)
       #undef TARNWICK_LOAD_MOVING
       #undef TARNWICK_LOAD_TIMING

        for (int chunkStart = 0; chunkStart < numSamples; chunkStart += chunkSize)
        {
            const int chunkLength = juce::jmin (chunkSize, numSamples - chunkStart);
            runKeySide (chunkStart, chunkLength);
            runCompressors (c, moving, timing, chunkLength);
            runMixAndDelay (chunkStart, chunkLength);
        }

       #define TARNWICK_STORE_MOVING(lane, member, atRest, restartedBy) store (moving.member, lanesState.lane);
       #define TARNWICK_STORE_TIMING(lane, member, atRest, restartedBy) store (timing.member, lanesState.lane);
        TARNWICK_BAND_MOVING_VALUES (TARNWICK_STORE_MOVING)
        TARNWICK_BAND_TIMING_VALUES (TARNWICK_STORE_TIMING)
       #undef TARNWICK_STORE_MOVING
       #undef TARNWICK_STORE_TIMING

        for (int b = 0; b < numBands; ++b)
        {
            if (! lanes[b].runs)
                continue;

            engine.recoverFromNonFinite (b);

            // The next block moves on from where this one ended.
            engine.bands[(size_t) b].gainsAtBlockEnd = { lanes[b].makeupTo, lanes[b].inputGain, lanes[b].outputGain, true };
        }
    }

private:
    /** Per band, what stays fixed through the block. */
    struct Lane
    {
        SampleType* const* bandData = nullptr;
        const SampleType* const* keyData = nullptr;
        int bandChannels = 0, keyChannels = 0;
        double keyScale = 1.0, inputGain = 1.0, outputGain = 1.0, reciprocalLength = 1.0;
        double inputGainFrom = 1.0, outputGainFrom = 1.0;  // where the band gains move from this block
        double makeupFrom = 0.0, makeupTo = 0.0;          // and the make-up, in dB
        bool runs = false;       // has samples and a prepared history
        bool detects = false;   // runs and is not bypassed
        StereoPlacement placement = StereoPlacement::stereo;  // a stereo band's, else Stereo
        bool keyComponent = false;  // the detector hears the key's component of the placement
    };

    /** One setting of every band in the lanes of a vector; lanes without a band repeat the first. */
    template <typename Getter>
    SIMD_INLINE V gather (Getter get) const noexcept
    {
        double values[maxBands];
        for (int lane = 0; lane < maxBands; ++lane)
            values[lane] = get (engine.bands[(size_t) (lane < numBands ? lane : 0)]);
        return load<V> (values);
    }

    /** The block's settings, lane by lane. */
    struct Constants
    {
        SIMD_INLINE explicit Constants (const Kernel& k) noexcept
        {
            threshold = k.gather ([] (const BandProcessor& p) { return p.thresholdDb; });
            halfThreshold = threshold / 2.0;
            makeup = k.gather ([] (const BandProcessor& p) { return p.makeupDb; });
            minimumMs = k.gather ([] (const BandProcessor& p) { return p.minimumTimeMs; });
            kneeCoeff = broadcast<V> (k.engine.kneeAverageCoeff);
            oneMinusKneeCoeff = 1.0 - kneeCoeff;
            crestCoeff = broadcast<V> (k.engine.crestCoeff);
            oneMinusCrestCoeff = 1.0 - crestCoeff;
            msToSamples = broadcast<V> (0.001 * k.engine.sampleRate);

            flux.attack = k.gather ([] (const BandProcessor& p) { return p.flux.getCoefficients().attack; });
            flux.release = k.gather ([] (const BandProcessor& p) { return p.flux.getCoefficients().release; });
            flux.floor = k.gather ([] (const BandProcessor& p) { return p.flux.getCoefficients().floor; });
            flux.smooth = k.gather ([] (const BandProcessor& p) { return p.flux.getCoefficients().smooth; });
            flux.oneMinusAttack = 1.0 - flux.attack;
            flux.oneMinusRelease = 1.0 - flux.release;
            flux.oneMinusFloor = 1.0 - flux.floor;
            flux.oneMinusSmooth = 1.0 - flux.smooth;
        }

        V threshold, halfThreshold, makeup, minimumMs, kneeCoeff, oneMinusKneeCoeff, crestCoeff, oneMinusCrestCoeff;
        V msToSamples;
        SpectralFluxDetector::Coefficients<V> flux;
    };

    //==============================================================================
    /** Key side: the mean absolute key value over the key channels after band input gain, and the
        flux history (the analysis runs when a hop is due). */
    SIMD_INLINE void runKeySide (int chunkStart, int chunkLength) noexcept
    {
        for (int b = 0; b < numBands; ++b)
        {
            if (! lanes[b].detects)
                continue;

            auto& band = engine.bands[(size_t) b];
            const Lane lane = lanes[b];  // a copy: stores through the buffers below cannot touch it
            double* const detector = band.detectorInput.data();
            double* const values = band.keyChunk.data();

            if (lane.keyComponent)
            {
                // The detector hears one signal: the placement's component of the key, after the
                // band input gain.
                for (int n = 0; n < chunkLength; ++n)
                {
                    const int i = chunkStart + n;
                    double inputGain = lane.inputGain;
                    if constexpr (glides)
                        inputGain = BandProcessor::gainRampAt (lane.inputGainFrom, lane.inputGain, i, numSamples);
                    const double v = stereo_placement::worked (lane.placement, (double) lane.keyData[0][i] * inputGain,
                                                               (double) lane.keyData[1][i] * inputGain);
                    values[n] = v;
                    levelIn[n][b] = std::abs (v);
                }

                detector[0] = values[chunkLength - 1];
                takeFluxValues (b, band.flux.pushKeys (values, chunkSize, 1, chunkLength));
                continue;
            }

            int n = 0;

            // A steady gain and one or two key channels, the usual case, go four samples at a time
            // with the same operations. The absolute value clears the sign bit as std::abs does
            // (for -0 and a NaN too), and 0 + |a| + |b| is |a| + |b| exactly.
            if constexpr (! glides)
            {
                if (lane.keyChannels == 1 || lane.keyChannels == 2)
                {
                    const bool twoChannels = lane.keyChannels == 2;
                    const SampleType* const first = lane.keyData[0] + chunkStart;
                    const SampleType* const second = lane.keyData[twoChannels ? 1 : 0] + chunkStart;
                    const auto absolute = [] (V v) SIMD_LAMBDA { return fromBits (asBits (v) & 0x7fffffffffffffffULL); };

                    for (; n + 4 <= chunkLength; n += 4)
                    {
                        const V firstKey = loadSamples<V> (first + n) * lane.inputGain;
                        store (firstKey, values + n);
                        V sum = absolute (firstKey);

                        if (twoChannels)
                        {
                            const V secondKey = loadSamples<V> (second + n) * lane.inputGain;
                            store (secondKey, values + chunkSize + n);
                            sum = sum + absolute (secondKey);
                        }

                        const V level = lane.keyScale * sum;
                        for (int k = 0; k < 4; ++k)
                            levelIn[n + k][b] = level[k];
                    }
                }
            }

            for (; n < chunkLength; ++n)
            {
                const int i = chunkStart + n;
                double inputGain = lane.inputGain;
                if constexpr (glides)
                    inputGain = BandProcessor::gainRampAt (lane.inputGainFrom, lane.inputGain, i, numSamples);
                double sum = 0.0;

                for (int k = 0; k < lane.keyChannels; ++k)
                {
                    const double v = (double) lane.keyData[k][i] * inputGain;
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

            takeFluxValues (b, band.flux.pushKeys (values, chunkSize, juce::jmax (1, lane.keyChannels), chunkLength));
        }
    }

    /** A band's flux values for the chunk, into its lane (a band that does not detect keeps zeros). */
    SIMD_INLINE void takeFluxValues (int b, const SpectralFluxDetector::RunValues& v) noexcept
    {
        fluxValues.scaledBefore[b] = v.scaledBefore;
        fluxValues.normBefore[b] = v.normBefore;
        fluxValues.scaledAfter[b] = v.scaledAfter;
        fluxValues.normAfter[b] = v.normAfter;
        fluxValues.changesAt[b] = (double) v.changesAt;
    }

    /** The compressors, four lanes at a time, in three passes over the chunk: the timing side
        (followers, times, envelope coefficients, the knee's exponent and the level in dB), which
        depends on nothing the compressor computes; then the knee and the envelopes, the only part
        that needs the sample before; then the gains. Each pass keeps its own state in registers,
        and the middle one, which no sample can start before the last has finished, is short. The
        gains go to gainOut. */
    SIMD_INLINE void runCompressors (const Constants& c, MovingState<V>& moving, TimingState<V>& timing, int chunkLength) noexcept
    {
        constexpr double dbToNepers = 2.302585092994046 / 20.0;  // 10^(dB / 20) = e^(dB * ln10 / 20)
        const Flags f = flags;

        if (! f.anyDetects)
        {
            for (int n = 0; n < chunkLength; ++n)
                store (broadcast<V> (1.0), gainOut[n]);  // every band bypassed: unity
            return;
        }

        runTiming (c, moving, timing, chunkLength);
        runEnvelopes (c, moving, chunkLength);

        // A bypassed band's gain is unity (its envelopes stood still).
        for (int n = 0; n < chunkLength; ++n)
        {
            const V gain = vexp ((c.makeup - load<V> (gainOut[n])) * dbToNepers);
            store (f.allDetecting ? gain : select (f.detecting, gain, broadcast<V> (1.0)), gainOut[n]);
        }
    }

    /** The timing side, sample by sample: followers, the times they propose and the envelope
        coefficients, with the knee's exponent and the detector level in dB beside them. */
    SIMD_INLINE void runTiming (const Constants& c, MovingState<V>& moving, TimingState<V>& timing, int chunkLength) noexcept
    {
        // Locals for the loop, so that they live in registers: the stores to the chunk arrays could
        // otherwise overwrite any member of this object as far as the compiler knows.
        auto flux = moving.flux;
        auto crest = moving.crest;
        TimingState<V> t = timing;
        const Flags f = flags;
        SteppedReleasePower<V> releasePower;
        const V scaledBefore = load<V> (fluxValues.scaledBefore), scaledAfter = load<V> (fluxValues.scaledAfter),
                normBefore = load<V> (fluxValues.normBefore), normAfter = load<V> (fluxValues.normAfter),
                changesAt = load<V> (fluxValues.changesAt);

        for (int n = 0; n < chunkLength; ++n)
        {
            const V x = load<V> (levelIn[n]);
            const auto seesNew = broadcast<V> ((double) n) >= changesAt;
            const auto freshFlux = flux.next (select (seesNew, scaledAfter, scaledBefore), select (seesNew, normAfter, normBefore), c.flux);
            const auto freshCrest = crest.next (x * x, c.crestCoeff, c.oneMinusCrestCoeff);

            // Only the timing sources some band uses this block are worked out.
            V attackMs = broadcast<V> (timing_limits::longestAttackMs), releaseMs = broadcast<V> (timing_limits::longestReleaseMs);

            if (f.anyModeB)
            {
                const auto proposal = SpectralFluxDetector::fluxTimes (freshFlux.attackEnv, releasePower.next (freshFlux.releaseEnv),
                                                                       c.minimumMs);
                attackMs = proposal.attackMs;
                releaseMs = proposal.releaseMs;
                t.fluxAttackMs = select (f.detecting & f.laneModeB, attackMs, t.fluxAttackMs);
                t.fluxReleaseMs = select (f.detecting & f.laneModeB, releaseMs, t.fluxReleaseMs);
            }

            if (f.anyModeA)
            {
                const auto crestProposal = CrestFactorDetector::crestTimes (freshCrest, c.minimumMs);
                attackMs = select (f.laneModeB, attackMs, crestProposal.attackMs);
                releaseMs = select (f.laneModeB, releaseMs, crestProposal.releaseMs);
            }

            updateCoefficient (t.attackCoeff, t.lastAttackMs, attackMs, f.detecting, c.msToSamples);
            updateCoefficient (t.releaseCoeff, t.lastReleaseMs, releaseMs, f.detecting, c.msToSamples);

            store (t.attackCoeff, attackCoeffIn[n]);
            store (t.releaseCoeff, releaseCoeffIn[n]);
            store (select (freshFlux.smoothed > broadcast<V> (0.1), broadcast<V> (0.6), broadcast<V> (0.05)), kneeExponentIn[n]);
            store (knee_gain::levelDbOf (x), levelDbIn[n]);

            // A bypassed band's followers stand still (and with every band detecting, nothing
            // needs blending).
            if (f.allDetecting)
            {
                flux = freshFlux;
                crest = freshCrest;
            }
            else
            {
                flux = { select (f.detecting, freshFlux.attackEnv, flux.attackEnv), select (f.detecting, freshFlux.releaseEnv, flux.releaseEnv),
                         select (f.detecting, freshFlux.floor, flux.floor), select (f.detecting, freshFlux.smoothed, flux.smoothed) };
                crest = { select (f.detecting, freshCrest.peakPower, crest.peakPower), select (f.detecting, freshCrest.meanPower, crest.meanPower) };
            }
        }

        moving.flux = flux;
        moving.crest = crest;
        timing = t;
    }

    /** The adaptive knee, the gain computer and the two envelope stages, sample by sample; the
        reduction in dB goes to gainOut, which the gains then take over. */
    SIMD_INLINE void runEnvelopes (const Constants& c, MovingState<V>& moving, int chunkLength) noexcept
    {
        V reductionAverage = moving.reductionAverage, peakStage = moving.peakStage, smoothStage = moving.smoothStage,
          reduction = moving.reduction;
        const Flags f = flags;
        knee_gain::SteppedKnee<V> knee;

        for (int n = 0; n < chunkLength; ++n)
        {
            // Adaptive knee: widens with the recent amount of gain reduction.
            const V freshAverage = c.kneeCoeff * reductionAverage + c.oneMinusKneeCoeff * (reduction + c.halfThreshold);
            const V amount = vmax (broadcast<V> (0.0), freshAverage - c.halfThreshold);
            const auto width = knee.next (amount + 1e-12, load<V> (kneeExponentIn[n]));
            const V r = knee_gain::reductionFor (load<V> (levelDbIn[n]), c.threshold, width.kneeDb, width.inverseTwoKnee);

            // Envelope: peak stage with the release, smooth stage with the attack.
            const V attackCoeff = load<V> (attackCoeffIn[n]), releaseCoeff = load<V> (releaseCoeffIn[n]);
            const V freshPeak = vmax (r, releaseCoeff * peakStage + (1.0 - releaseCoeff) * r);
            const V freshSmooth = attackCoeff * smoothStage + (1.0 - attackCoeff) * freshPeak;

            if (f.allDetecting)
            {
                reductionAverage = freshAverage;
                peakStage = freshPeak;
                smoothStage = reduction = freshSmooth;
            }
            else
            {
                reductionAverage = select (f.detecting, freshAverage, reductionAverage);
                peakStage = select (f.detecting, freshPeak, peakStage);
                smoothStage = select (f.detecting, freshSmooth, smoothStage);
                reduction = select (f.detecting, freshSmooth, reduction);
            }

            store (reduction, gainOut[n]);
        }

        moving.reductionAverage = reductionAverage;
        moving.peakStage = peakStage;
        moving.smoothStage = smoothStage;
        moving.reduction = reduction;
    }

    /** Mix and moving average over the lookahead window (for every band at once where their
        histories move together, else band by band), then the delay, band by band. */
    SIMD_INLINE void runMixAndDelay (int chunkStart, int chunkLength) noexcept
    {
        const bool together = historiesMoveTogether();

        if (together)
            factorsTogether (chunkLength);

        for (int b = 0; b < numBands; ++b)
        {
            const Lane lane = lanes[b];  // a copy: stores through the buffers below cannot touch it
            if (! lane.runs)
                continue;

            auto& band = engine.bands[(size_t) b];
            const double* const factors = factorsOf[b];

            if (! together)
                factorsOfBand (band, lane, b, chunkStart, chunkLength);

            if (lane.placement != StereoPlacement::stereo)
            {
                delayPlaced (band, lane, chunkStart, chunkLength, factors, othersFactorsOf[b]);
                continue;
            }

            // Delay and apply, channel by channel (each sample writes its input before reading the
            // delayed one, as the delay may be 0).
            for (int ch = 0; ch < lane.bandChannels; ++ch)
            {
                SampleType* const data = lane.bandData[ch] + chunkStart;
                band.delay.forEachStretch (ch, chunkLength, band.effectiveDelay,
                                           [data, factors] (double* writeAt, const double* readAt, int offset, int count) SIMD_LAMBDA
                                           {
                                               delayAndApply (data + offset, factors + offset, writeAt, readAt, count);
                                           });
            }

            band.delay.advance (chunkLength);
        }
    }

    /** The usual state: all four bands run with one lookahead, their gain histories at the same
        place, and neither their mix nor their gains move. Then their running sums move in the lanes
        of one vector. */
    SIMD_INLINE bool historiesMoveTogether() const noexcept
    {
        if constexpr (glides)
            return false;

        if (numBands != maxBands)
            return false;

        const auto& first = engine.bands[0];

        for (int b = 0; b < maxBands; ++b)
        {
            const auto& band = engine.bands[(size_t) b];
            if (! lanes[b].runs || band.mixSmoother.isSmoothing()
                || band.gainHistoryLength != first.gainHistoryLength || band.gainHistoryPos != first.gainHistoryPos)
                return false;
        }

        return true;
    }

    /** factorsOfBand() for the four bands at once, one per lane: each lane performs its band's
        operations in the same order, so every factor has the same bits. */
    SIMD_INLINE void factorsTogether (int chunkLength) noexcept
    {
        double* history[maxBands];
        alignas (32) double sums[maxBands], keeps[maxBands], scales[maxBands], outputGains[maxBands], reciprocals[maxBands];

        for (int b = 0; b < maxBands; ++b)
        {
            auto& band = engine.bands[(size_t) b];
            const auto& lane = lanes[b];
            const double m = band.mixSmoother.getTargetValue();  // what a resting smoother gives every sample
            history[b] = band.gainHistory.data();
            sums[b] = band.gainHistorySum;
            keeps[b] = 1.0 - m;
            scales[b] = m * lane.inputGain;
            outputGains[b] = lane.outputGain;
            reciprocals[b] = lane.reciprocalLength;

            if (lane.placement != StereoPlacement::stereo)
                std::fill_n (othersFactorsOf[b], chunkLength, (1.0 - m) + m * lane.inputGain * lane.outputGain);
        }

        const int length = engine.bands[0].gainHistoryLength;
        int historyPos = engine.bands[0].gainHistoryPos;
        V historySum = load<V> (sums);
        const V keep = load<V> (keeps), scale = load<V> (scales), outputGain = load<V> (outputGains),
                reciprocal = load<V> (reciprocals);
        alignas (32) double factorsByFrame[chunkSize][maxBands];

        static_assert (maxBands == 4);

        // In runs up to the end of the history, where each lap ends with the exact sums.
        for (int n = 0; n < chunkLength;)
        {
            const int runLength = juce::jmin (chunkLength - n, length - historyPos);
            double* const h0 = history[0] + historyPos;
            double* const h1 = history[1] + historyPos;
            double* const h2 = history[2] + historyPos;
            double* const h3 = history[3] + historyPos;
            const double (*const gains)[maxBands] = gainOut + n;
            double (*const factors)[maxBands] = factorsByFrame + n;

            for (int k = 0; k < runLength; ++k)
            {
                const V g = load<V> (gains[k]);
                alignas (32) double fresh[maxBands], oldest[maxBands] = { h0[k], h1[k], h2[k], h3[k] };
                store (g, fresh);
                h0[k] = fresh[0];
                h1[k] = fresh[1];
                h2[k] = fresh[2];
                h3[k] = fresh[3];

                historySum = historySum + (g - load<V> (oldest));
                store (keep + scale * (historySum * reciprocal) * outputGain, factors[k]);
            }

            n += runLength;
            historyPos += runLength;

            if (historyPos >= length)
            {
                historyPos = 0;
                for (int b = 0; b < maxBands; ++b)
                    sums[b] = exactSum (history[b], length);
                historySum = load<V> (sums);

                // The lap's last sample takes its average from the exact sum.
                store (keep + scale * (historySum * reciprocal) * outputGain, factorsByFrame[n - 1]);
            }
        }

        store (historySum, sums);

        for (int b = 0; b < maxBands; ++b)
        {
            auto& band = engine.bands[(size_t) b];
            band.gainHistorySum = sums[b];
            band.gainHistoryPos = historyPos;

            for (int n = 0; n < chunkLength; ++n)
                factorsOf[b][n] = factorsByFrame[n][b];
        }
    }

    /** The sum of a gain history, rebuilt exactly once per lap so rounding never accumulates. */
    SIMD_INLINE static double exactSum (const double* history, int length) noexcept
    {
        double exact = 0.0;
        for (int h = 0; h < length; ++h)
            exact += history[h];
        return exact;
    }

    /** A band's factors for the chunk, and, for a band in a placement, those for the component it
        leaves: the band's gains and mix, with the moving average of its gain for the first. (The
        band's members are copied into locals for the loop: the compiler cannot keep them in
        registers while the loop writes through the history.) */
    SIMD_INLINE void factorsOfBand (BandProcessor& band, const Lane& lane, int b, int chunkStart, int chunkLength) noexcept
    {
        double* const history = band.gainHistory.data();
        const int length = band.gainHistoryLength;
        auto mix = band.mixSmoother;
        double historySum = band.gainHistorySum;
        int historyPos = band.gainHistoryPos;
        double* const factors = factorsOf[b];
        double* const othersFactors = othersFactorsOf[b];

        const auto computeFactors = [&] (auto placed) SIMD_LAMBDA
        {
            for (int n = 0; n < chunkLength; ++n)
            {
                const int i = chunkStart + n;
                double g = gainOut[n][b];
                const double m = mix.getNextValue();

                // The compressor worked with this block's make-up; where the host moved it, the gain
                // takes the make-up on the line instead (a detecting band's: a bypassed one's is 1).
                if constexpr (glides)
                    if (lane.detects && lane.makeupFrom != lane.makeupTo)
                        g *= std::pow (10.0, (BandProcessor::gainRampAt (lane.makeupFrom, lane.makeupTo, i, numSamples) - lane.makeupTo) / 20.0);

                historySum += g - history[historyPos];
                history[historyPos] = g;

                if (++historyPos >= length)
                {
                    historyPos = 0;
                    historySum = exactSum (history, length);
                }

                const double average = historySum * lane.reciprocalLength;

                if constexpr (glides)
                {
                    const double inputGain = BandProcessor::gainRampAt (lane.inputGainFrom, lane.inputGain, i, numSamples);
                    const double outputGain = BandProcessor::gainRampAt (lane.outputGainFrom, lane.outputGain, i, numSamples);
                    factors[n] = (1.0 - m) + m * inputGain * average * outputGain;
                    if constexpr (decltype (placed)::value)
                        othersFactors[n] = (1.0 - m) + m * inputGain * outputGain;
                }
                else
                {
                    factors[n] = (1.0 - m) + m * lane.inputGain * average * lane.outputGain;
                    if constexpr (decltype (placed)::value)
                        othersFactors[n] = (1.0 - m) + m * lane.inputGain * lane.outputGain;
                }
            }
        };

        if (lane.placement == StereoPlacement::stereo)
            computeFactors (std::false_type {});
        else
            computeFactors (std::true_type {});

        band.mixSmoother = mix;
        band.gainHistorySum = historySum;
        band.gainHistoryPos = historyPos;
    }

    /** One stretch of a channel's delay: each sample is written to the line, then the delayed one
        read and scaled by its factor. Four at a time where that reads what the sample order reads:
        with no delay (the input itself), with the read wrapped ahead of the write (read before
        written), or at least four samples behind it (written in an earlier step). */
    SIMD_INLINE static void delayAndApply (SampleType* data, const double* factors, double* writeAt, const double* readAt, int count) noexcept
    {
        const auto behind = writeAt - readAt;
        int k = 0;

        if (behind == 0)
        {
            for (; k + 4 <= count; k += 4)
            {
                const V x = loadSamples<V> (data + k);
                store (x, writeAt + k);
                storeSamples (load<V> (factors + k) * x, data + k);
            }
        }
        else if (behind < 0 || behind >= 4)
        {
            for (; k + 4 <= count; k += 4)
            {
                const V delayed = load<V> (readAt + k);
                store (loadSamples<V> (data + k), writeAt + k);
                storeSamples (load<V> (factors + k) * delayed, data + k);
            }
        }

        for (; k < count; ++k)
        {
            writeAt[k] = (double) data[k];
            data[k] = (SampleType) (factors[k] * readAt[k]);
        }
    }

    /** A stereo band in a placement: split into the component it works on and the one it leaves,
        both delayed by the lookahead, each by its own factor, and joined back into left and right. */
    SIMD_INLINE static void delayPlaced (BandProcessor& band, const Lane& lane, int chunkStart, int chunkLength,
                                         const double* factors, const double* othersFactors) noexcept
    {
        SampleType* const left = lane.bandData[0] + chunkStart;
        SampleType* const right = lane.bandData[1] + chunkStart;
        double worked[chunkSize], other[chunkSize];

        for (int n = 0; n < chunkLength; ++n)
        {
            worked[n] = stereo_placement::worked (lane.placement, (double) left[n], (double) right[n]);
            other[n] = stereo_placement::other (lane.placement, (double) left[n], (double) right[n]);
        }

        const auto delayAndScale = [&band, chunkLength, delay = band.effectiveDelay] (int ch, double* values, const double* scale) SIMD_LAMBDA
        {
            band.delay.forEachStretch (ch, chunkLength, delay, [values, scale] (double* writeAt, const double* readAt, int offset, int count) SIMD_LAMBDA
            {
                for (int k = 0; k < count; ++k)
                {
                    writeAt[k] = values[offset + k];
                    values[offset + k] = scale[offset + k] * readAt[k];
                }
            });
        };
        delayAndScale (0, worked, factors);
        delayAndScale (1, other, othersFactors);
        band.delay.advance (chunkLength);

        for (int n = 0; n < chunkLength; ++n)
        {
            double l = 0.0, r = 0.0;
            stereo_placement::join (lane.placement, worked[n], other[n], l, r);
            left[n] = (SampleType) l;
            right[n] = (SampleType) r;
        }
    }

    //==============================================================================
    BandEngine& engine;
    const int numBands;
    int numSamples = std::numeric_limits<int>::max();
    Lane lanes[maxBands];

    /** Which lanes detect and how, for the whole block. */
    struct Flags
    {
        Mask detecting {}, laneModeB {};
        bool anyDetects = false, anyModeA = false, anyModeB = false, allDetecting = false;
    };

    Flags flags;

    // A chunk's worth of key-side values and compressor gains, sample-major with a lane per band.
    alignas (32) double levelIn[chunkSize][maxBands] = {}, gainOut[chunkSize][maxBands];

    // The flux values each band's samples see in the chunk: those before its analysis, if it ran
    // one, up to the sample where the new ones take over.
    struct FluxValues
    {
        alignas (32) double scaledBefore[maxBands] = {}, normBefore[maxBands] = {}, scaledAfter[maxBands] = {},
                            normAfter[maxBands] = {}, changesAt[maxBands] = {};
    };

    FluxValues fluxValues;

    // Between the compressors' passes: what the timing side hands the envelopes, sample by sample.
    alignas (32) double attackCoeffIn[chunkSize][maxBands], releaseCoeffIn[chunkSize][maxBands],
                        kneeExponentIn[chunkSize][maxBands], levelDbIn[chunkSize][maxBands];

    // Between the compressors and the delay, band-major: each band's factors for its audio, and for
    // the component a band in a placement leaves.
    alignas (32) double factorsOf[maxBands][chunkSize], othersFactorsOf[maxBands][chunkSize];
};

template <typename V, bool glides, typename SampleType>
SIMD_INLINE void BandEngine::runKernel (BandEngine& engine, const Signals<SampleType>* signals) noexcept
{
    Kernel<V, SampleType, glides> kernel (engine, signals);
    kernel.run();
}
