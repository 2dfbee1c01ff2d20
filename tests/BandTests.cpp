// The band compressor: closed-form static behaviour, and sample-by-sample agreement with a plain
// model of the same equations written independently below. One band is a one-band engine; the
// pipeline's four run side by side in one engine, checked against four alone at the end.

#include "dsp/BandEngine.h"
#include "dsp/simd/Dispatch.h"
#include "AllocationCounter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <random>
#include <utility>

namespace
{
    using Buffer = juce::AudioBuffer<double>;

    /** A deliberately naive model of the band: vectors of vectors, no hoisting, no shortcuts. */
    struct ReferenceBand
    {
        // Resets every follower to silence and sizes the buffers from the rate. The delay line
        // holds ceil(5 ms · fs) + 1 samples: 241 at 48 kHz and 222 at 44.1 kHz. The gain history
        // has one more slot than that, so a history of d + 1 gains fits for any d the line allows.
        void prepare (double rate, int mainChannels, int keyChannels)
        {
            fs = rate;
            peak = smooth = average = gr = 0;
            previousValid = false;
            // The crest followers share a one-pole coefficient with a 200 ms time constant, fixed
            // for the life of a preparation.
            crestCoeff = std::exp (-1.0 / (0.2 * fs));
            peakPower = meanPower = 0;
            flux.prepare (fs, keyChannels);
            fluxAttack = fluxRelease = fluxFloor = fluxSmooth = 0;
            fluxAttackMs = 80;
            fluxReleaseMs = 1000;
            // Keeps at least one detector slot, so `detector.data()` points at storage even with
            // no key channels.
            detector.assign ((size_t) std::max (1, keyChannels), 0.0);
            n = (int) std::ceil (0.005 * fs) + 1;
            lines.assign ((size_t) mainChannels, std::vector<double> ((size_t) n, 0.0));
            writePos = 0;
            history.assign ((size_t) std::max (1, n + 1), 1.0);
            historyLength = 0;
            // The mix ramp length is 20 ms of samples, floored: 960 at 48 kHz and 882 at 44.1 kHz.
            mixSteps = (int) std::floor (0.02 * fs);
            mixCurrent = mixTarget = 1.0;
            mixCountdown = 0;
        }

        // Stores one block's settings. The minimum time is 1000 / max(edge, 20) ms, clamped to
        // [0.1, 25]: 100 Hz gives 10 ms, 2 kHz gives 0.5 ms, 20 kHz gives 0.05 ms (raised to 0.1),
        // and 5 Hz counts as 20 Hz, giving 50 ms (lowered to 25). With auto gain the make-up is
        // the negated threshold, so -20 dB gives +20 dB.
        void setBlock (double thresholdDb, double edge, bool autoGain, double outputGainDb, double mixPercent, int lookahead, bool modeB)
        {
            threshold = thresholdDb;
            mode = modeB;
            minTime = std::clamp (1000.0 / std::max (edge, 20.0), 0.1, 25.0);
            makeup = autoGain ? -threshold : outputGainDb;

            // A ramp restarts only when the target changes, and it steps linearly from wherever
            // the mix is now. A change that lands mid-ramp therefore bends the ramp rather than
            // jumping.
            const double target = std::clamp (mixPercent * 0.01, 0.0, 1.0);
            if (target != mixTarget)
            {
                mixTarget = target;
                if (mixSteps <= 0) { mixCurrent = target; mixCountdown = 0; }
                else { mixCountdown = mixSteps; mixStep = (mixTarget - mixCurrent) / mixCountdown; }
            }

            // The delay is capped at n - 1, so the read position never wraps onto the write
            // position from the other side; the gain average spans d + 1 gains.
            d = std::min (n - 1, lookahead);
            const int l = std::min (d + 1, (int) history.size());
            if (l != historyLength)
            {
                // A new history length refills the history with unity gains, so the sum equals the
                // length at once and the average starts at exactly 1.
                std::fill (history.begin(), history.end(), 1.0);
                historyPos = 0;
                historySum = l;
                historyLength = l;
            }
        }

        void process (Buffer& band, const Buffer& key, bool bypassed, double inGainTarget, double outGainTarget)
        {
            // Channel counts are limited both by what the buffers carry and by what preparation
            // sized. A key with no channels gives a detector level of 0.
            const int chans = std::min (band.getNumChannels(), (int) lines.size());
            const int k = std::min (key.getNumChannels(), (int) detector.size());

            // A stereo band in a placement: its detector hears one component of a stereo key (a
            // mono key as it is); the component goes through the compressor, the other through the
            // band's gains and mix alone, both delayed; then left and right again. The lookahead
            // holds what the last block's placement left; a change rewrites it.
            const int placed = chans == 2 ? placement : 0;
            if (placed != linesPlacement)
            {
                // Decodes each stored pair under the placement it was written in, then re-encodes
                // it under the new one. Delayed samples therefore come out as the same left and
                // right either way.
                for (int i = 0; i < n; ++i)
                {
                    const auto [l, r] = leftRight (linesPlacement, lines[0][(size_t) i], lines[1][(size_t) i]);
                    lines[0][(size_t) i] = component (placed, l, r);
                    lines[1][(size_t) i] = otherComponent (placed, l, r);
                }
                linesPlacement = placed;
            }
            // Only a stereo key is split into a component; a mono key drives a placed band as it
            // is.
            const bool keyComponent = placed != 0 && k == 2;
            const int total = band.getNumSamples();

            // Gains the host moved glide from where the last block ended to their new values: sample
            // i of N at a + (b - a) * ((i + 1) / N). The first block after preparation starts at them.
            if (! previousValid)
            {
                // Setting the previous values to the targets makes the first block's glide a
                // constant.
                previousMakeup = makeup;
                previousInGain = inGainTarget;
                previousOutGain = outGainTarget;
            }
            // With total = 4, a = 1 and b = 2, the glide gives 1.25, 1.5, 1.75 and 2.0: the last
            // sample always lands on the target. A zero-length block never calls it.
            const auto glide = [total] (double a, double b, int i) { return a + (b - a) * ((double) (i + 1) / (double) total); };

            for (int i = 0; i < total; ++i)
            {
                const double inGain = glide (previousInGain, inGainTarget, i);
                const double outGain = glide (previousOutGain, outGainTarget, i);
                const double makeupNow = glide (previousMakeup, makeup, i);
                double g = 1.0;
                if (! bypassed)
                {
                    // The detector level is the mean absolute value of the gained key channels.
                    // `max(k, 1)` turns a channel-less key into a level of 0 instead of a division
                    // by zero.
                    double sum = 0;
                    for (int c = 0; c < k; ++c)
                    {
                        detector[(size_t) c] = key.getSample (c, i) * inGain;
                        sum += std::abs (detector[(size_t) c]);
                    }
                    double x = (1.0 / std::max (k, 1)) * sum;
                    if (keyComponent)
                    {
                        // Replaces slot 0 with the placement's component, e.g. mid of (0.5, 0.3)
                        // is 0.4, and the level becomes its magnitude. The flux detector is then
                        // handed that single channel.
                        detector[0] = component (placed, detector[0], detector[1]);
                        x = std::abs (detector[0]);
                    }
                    flux.pushKey (detector.data(), keyComponent ? 1 : k);
                    followFlux();

                    // Peak power jumps up at once and decays with 200 ms; mean power averages over
                    // 200 ms. Their root ratio is the crest, at least 1, and the 1e-24 floors make
                    // silence read as crest 1. Crest 1 proposes 160 ms attack (clamped to 80) and
                    // 1840 ms release (clamped to 1000); crest 4 proposes 10 ms and 115 ms.
                    const double p = x * x;
                    peakPower = std::max (p, crestCoeff * peakPower + (1 - crestCoeff) * p);
                    meanPower = crestCoeff * meanPower + (1 - crestCoeff) * p;
                    const double crest = std::max (1.0, std::sqrt (std::max (peakPower, 1e-24)) / std::sqrt (std::max (meanPower, 1e-24)));
                    const double crestAttack = std::clamp (160.0 / (crest * crest), minTime, 80.0);
                    const double crestRelease = std::clamp (2000.0 / (crest * crest) - 160.0 / (crest * crest), minTime, 1000.0);

                    // Mode B takes the times from the flux followers, the other mode from the
                    // crest. Everything downstream is shared, so a steady level settles to the
                    // same reduction in both.
                    const double attack = mode ? fluxAttackMs : crestAttack;
                    const double release = mode ? fluxReleaseMs : crestRelease;
                    const double ac = std::exp (-1.0 / (attack * 0.001 * fs));
                    const double rc = std::exp (-1.0 / (release * 0.001 * fs));

                    // The average has a 2 s time constant and tracks gr + threshold/2, so `amount`
                    // settles to the reduction itself. The knee is 2.5 · amount^e dB with a 2 dB
                    // floor, where e is 0.6 while the smoothed flux floor exceeds 0.1 and 0.05
                    // otherwise. At amount 0 that is 2.5 · 10^-0.6 ≈ 0.63, so the knee sits on 2
                    // dB.
                    const double a = std::exp (-1.0 / (2.0 * fs));
                    average = a * average + (1 - a) * (gr + threshold / 2);
                    const double amount = std::max (0.0, average - threshold / 2);
                    const double knee = std::max (2.0, 2.5 * std::pow (amount + 1e-12, fluxSmooth > 0.1 ? 0.6 : 0.05));

                    // The static curve is a soft-kneed limiter. Below -knee/2 there is no
                    // reduction; within ±knee/2 the reduction is (over + knee/2)² / (2 · knee);
                    // above that it is the whole overshoot. With over = 0 and knee = 2 the result
                    // is 0.25 dB; with over = 10 and knee 2 it is 10 dB, which puts the output on
                    // the threshold.
                    const double over = 20 * std::log10 (std::abs (x) + 1e-12) - threshold;
                    double r;
                    if (2 * over < -knee) r = 0;
                    else if (2 * std::abs (over) <= knee) r = (over + knee / 2) * (over + knee / 2) / (2 * std::max (knee, 1e-9));
                    else r = over;

                    // The release envelope catches any rise in r at once; the attack one-pole then
                    // smooths it. Their output is the reduction in dB, applied with the gliding
                    // make-up. A bypassed sample skips all of this, so gr and every follower hold
                    // their values.
                    peak = std::max (r, rc * peak + (1 - rc) * r);
                    smooth = ac * smooth + (1 - ac) * peak;
                    gr = smooth;
                    g = std::pow (10.0, (makeupNow - gr) / 20);
                }

                double m;
                if (mixCountdown > 0)
                {
                    --mixCountdown;
                    // The final step snaps to the target, so the accumulated step rounding never
                    // leaves the mix slightly off.
                    mixCurrent = mixCountdown == 0 ? mixTarget : mixCurrent + mixStep;
                }
                else
                    mixCurrent = mixTarget;
                m = mixCurrent;

                // Running sum of the last historyLength gains. Each time the position wraps, the
                // sum is rebuilt from the stored gains, which discards the rounding it has
                // accumulated.
                historySum += g - history[(size_t) historyPos];
                history[(size_t) historyPos] = g;
                if (++historyPos == historyLength)
                {
                    historyPos = 0;
                    historySum = 0;
                    for (int h = 0; h < historyLength; ++h)
                        historySum += history[(size_t) h];
                }
                const double avg = historySum / historyLength;
                // The dry part (1 - m) bypasses both gains and the compressor, so a mix of 0 gives
                // f = 1: the delayed dry band, whatever the gains and threshold.
                const double f = (1 - m) + m * inGain * avg * outGain;

                // The read position sits d slots behind the write position. Both branches write
                // before they read, so d = 0 returns the sample just written.
                int rp = writePos - d;
                if (rp < 0) rp += n;
                if (placed != 0)
                {
                    const double l = band.getSample (0, i), r = band.getSample (1, i);
                    lines[0][(size_t) writePos] = component (placed, l, r);
                    lines[1][(size_t) writePos] = otherComponent (placed, l, r);
                    const double worked = f * lines[0][(size_t) rp];
                    // The non-processed component gets the gains and mix but no compressor gain.
                    const double other = ((1 - m) + m * inGain * outGain) * lines[1][(size_t) rp];
                    const auto [outL, outR] = leftRight (placed, worked, other);
                    band.setSample (0, i, outL);
                    band.setSample (1, i, outR);
                }
                else
                    for (int c = 0; c < chans; ++c)
                    {
                        lines[(size_t) c][(size_t) writePos] = band.getSample (c, i);
                        band.setSample (c, i, f * lines[(size_t) c][(size_t) rp]);
                    }
                // Modulo n, so the write position cycles through every slot.
                writePos = (writePos + 1) % n;
            }

            // A zero-length block leaves the glide start values and `previousValid` untouched.
            if (total > 0)
            {
                previousMakeup = makeup;
                previousInGain = inGainTarget;
                previousOutGain = outGainTarget;
                previousValid = true;
            }
        }

        // Placements: 0 stereo, 1 mid, 2 side, 3 left, 4 right.
        static double component (int p, double l, double r)
        {
            // Mid and side are halved sums and differences, so `leftRight` inverts them exactly:
            // (l+r)/2 + (l-r)/2 = l. Placements 0 and 3 both treat left as the component and right
            // as the other.
            return p == 1 ? (l + r) / 2 : p == 2 ? (l - r) / 2 : p == 4 ? r : l;
        }
        static double otherComponent (int p, double l, double r)
        {
            return p == 1 ? (l - r) / 2 : p == 2 ? (l + r) / 2 : p == 4 ? l : r;
        }
        static std::pair<double, double> leftRight (int p, double worked, double other)
        {
            if (p == 1) return { worked + other, worked - other };
            if (p == 2) return { other + worked, other - worked };
            if (p == 4) return { other, worked };
            return { worked, other };
        }

        /** The flux followers (2 ms and 9 ms falls, a floor rising over 1 s, 0.5 s smoothing) and the
            times they propose. */
        void followFlux()
        {
            // The coefficients are recomputed every sample from `fs`. The attack and release
            // followers rise instantly and fall with 2 ms and 9 ms. The floor falls instantly and
            // rises with 1 s. The smoother averages the floor over 0.5 s and picks the knee
            // exponent.
            const double attackCoeff = std::exp (-1.0 / (0.002 * fs)), releaseCoeff = std::exp (-1.0 / (0.009 * fs));
            const double floorCoeff = std::exp (-1.0 / fs), smoothCoeff = std::exp (-1.0 / (0.5 * fs));
            const double scaled = flux.getFluxScaled(), norm = flux.getFluxNorm();

            fluxAttack = std::max (scaled, attackCoeff * fluxAttack + (1 - attackCoeff) * scaled);
            fluxRelease = std::max (scaled, releaseCoeff * fluxRelease + (1 - releaseCoeff) * scaled);
            fluxFloor = std::min (norm, floorCoeff * fluxFloor + (1 - floorCoeff) * norm);
            fluxSmooth = smoothCoeff * fluxSmooth + (1 - smoothCoeff) * fluxFloor;

            // The attack is 160 / fluxAttack ms, e.g. 40 ms at 4 and 80 ms at 2. The release is
            // 2000 / fluxRelease^0.8 minus that unclamped attack. The 0.001 floors keep silence
            // from dividing by zero.
            const double unclamped = 160.0 / std::max (fluxAttack, 0.001);
            // The attack's lower clamp is min(minTime, 80), so the clamp range stays valid even if
            // the minimum time exceeds 80 ms.
            fluxAttackMs = std::clamp (unclamped, std::min (minTime, 80.0), 80.0);
            fluxReleaseMs = std::clamp (2000.0 / std::pow (std::max (fluxRelease, 0.001), 0.8) - unclamped, minTime, 1000.0);
        }

        double fs = 0, threshold = 0, makeup = 0, peak = 0, smooth = 0, average = 0, gr = 0, crestCoeff = 0;
        double fluxAttack = 0, fluxRelease = 0, fluxFloor = 0, fluxSmooth = 0, fluxAttackMs = 80, fluxReleaseMs = 1000;
        double peakPower = 0, meanPower = 0, minTime = 0;
        bool mode = false;
        SpectralFluxDetector flux;
        std::vector<double> detector;
        std::vector<std::vector<double>> lines;
        int n = 0, writePos = 0, d = 0;
        std::vector<double> history;
        double historySum = 0;
        int historyPos = 0, historyLength = 0;
        int mixSteps = 0, mixCountdown = 0;
        double mixCurrent = 1, mixTarget = 1, mixStep = 0;
        double previousMakeup = 0, previousInGain = 1, previousOutGain = 1;
        bool previousValid = false;
        // The test writes `placement` before each block. `linesPlacement` records the encoding of
        // the samples currently held in the delay lines.
        int placement = 0, linesPlacement = 0;
    };

    Buffer constant (int channels, int samples, double value)
    {
        Buffer b (channels, samples);
        for (int ch = 0; ch < channels; ++ch)
            juce::FloatVectorOperations::fill (b.getWritePointer (ch), value, samples);
        return b;
    }

    // Fills threshold, lower edge and lookahead only; every other field keeps BlockSettings' own
    // initial value.
    BandProcessor::BlockSettings settings (double threshold, double edge = 1000.0, int lookahead = 0)
    {
        BandProcessor::BlockSettings s;
        s.thresholdDb = threshold;
        s.lowerEdgeHz = edge;
        s.lookaheadSamples = lookahead;
        return s;
    }

    /** Runs a constant-level band for `seconds`, its own key, and returns the last output sample. */
    double settle (BandEngine& band, const BandProcessor::BlockSettings& s, double level, double seconds, double fs = 48000.0)
    {
        double last = 0.0;
        // 480 samples is 10 ms at 48 kHz. The loop runs ceil(seconds · fs / 480) blocks, e.g. 400
        // for 4 s, reapplying the settings each time, and the buffer is also the key. `fs` only
        // sets the count; the engine runs at the rate it was prepared with.
        const int block = 480;
        for (int done = 0; done < (int) (seconds * fs); done += block)
        {
            auto buffer = constant (2, block, level);
            band.setBlockParameters (0, s);
            band.process (buffer, buffer, false, 1.0, 1.0);
            last = buffer.getSample (0, block - 1);
        }
        return last;
    }
} // namespace

TEST (Band, TenDecibelsOverTheThresholdIsReducedByExactlyTen)
{
    for (bool modeB : { false, true })
    {
        SCOPED_TRACE (modeB ? "mode B" : "mode A");
        BandEngine band;
        // The arguments match the model's: rate, band count, main channels, key channels.
        band.prepare (48000.0, 1, 2, 2);
        auto s = settings (-30.0);
        s.modeB = modeB;
        // -20 dBFS against a -30 dB threshold is 10 dB over. Any knee this reduction produces, 2.5
        // · 10^0.05 or 2.5 · 10^0.6, is under 20 dB wide, so the overshoot is taken in full in
        // both modes.
        const double level = std::pow (10.0, -20.0 / 20.0);
        const double out = settle (band, s, level, 4.0);

        EXPECT_NEAR (band.gainReductionDb (0), 10.0, 1e-6);
        EXPECT_NEAR (20.0 * std::log10 (std::abs (out)), -30.0, 1e-5);  // out at the threshold
    }
}

TEST (Band, AutoGainBringsALimitedBandToFullScale)
{
    BandEngine band;
    band.prepare (48000.0, 1, 2, 2);
    // The threshold is -20, so the make-up is +20 dB. The -6 dB input is 14 dB over and reduced by
    // 14: -6 - 14 + 20 = 0 dBFS, i.e. 1.0.
    auto s = settings (-20.0);
    s.autoGain = true;
    s.outputGainDb = 12.0;  // ignored while auto gain is on
    const double out = settle (band, s, std::pow (10.0, -6.0 / 20.0), 4.0);
    EXPECT_NEAR (band.band (0).getMakeupDb(), 20.0, 1e-12);
    EXPECT_NEAR (out, 1.0, 1e-6);
}

TEST (Band, OutputGainIsTheMakeUpWithoutAutoGain)
{
    BandEngine band;
    band.prepare (48000.0, 1, 1, 1);
    auto s = settings (0.0);
    s.outputGainDb = 6.0;
    // -40 dB against a 0 dB threshold is far below any knee, so r = 0 and the gain is 10^(6/20) ≈
    // 1.995.
    const double out = settle (band, s, 0.01, 0.5);  // far below threshold: only make-up acts
    EXPECT_NEAR (out, 0.01 * std::pow (10.0, 6.0 / 20.0), 1e-12);
}

TEST (Band, ALevelAtTheThresholdStartsAtAnEighthOfTheKnee)
{
    const double fs = 48000.0;
    BandEngine band;
    band.prepare (fs, 1, 1, 1);
    band.setBlockParameters (0, settings (0.0));
    auto one = constant (1, 1, 1.0);  // 0 dBFS, exactly at the 0 dB threshold
    band.process (one, one, false, 1.0, 1.0);

    // First sample: knee at its 2 dB minimum, r = 0.25 dB. The crest factor of a step is huge, so the
    // attack is at the band's 1 ms minimum (lower edge 1 kHz): one step of that envelope.
    const double attack = std::exp (-1.0 / (0.001 * fs));
    EXPECT_NEAR (band.gainReductionDb (0), 0.25 * (1.0 - attack), 1e-12);

    // Held there, the knee widens a little as the reduction average grows.
    settle (band, settings (0.0), 1.0, 6.0);
    EXPECT_GT (band.gainReductionDb (0), 0.25);
    EXPECT_LT (band.gainReductionDb (0), 0.32);
}

TEST (Band, MinimumTimeFollowsTheLowerEdge)
{
    struct Case { double edge, ms; };
    // Each pair is (edge Hz, expected ms) under the 1000 / max(edge, 20) rule with its [0.1, 25]
    // clamp.
    for (const auto& c : { Case { 20.0, 25.0 }, Case { 5.0, 25.0 }, Case { 2000.0, 0.5 }, Case { 20000.0, 0.1 }, Case { 40.0, 25.0 }, Case { 100.0, 10.0 } })
    {
        SCOPED_TRACE (c.edge);
        BandEngine band;
        band.prepare (44100.0, 1, 1, 1);
        band.setBlockParameters (0, settings (0.0, c.edge));
        EXPECT_DOUBLE_EQ (band.band (0).getMinimumTimeMs(), c.ms);
    }
}

TEST (Band, ZeroMixIsTheDelayedDryBandWhateverElse)
{
    BandEngine band;
    band.prepare (48000.0, 1, 2, 2);
    // A -60 dB threshold, +24 dB output gain and in/out gains of 3 and 5 would all change a wet
    // signal, yet none may reach the output once the mix is 0.
    auto s = settings (-60.0, 1000.0, 96);
    s.mixPercent = 0.0;
    s.outputGainDb = 24.0;

    std::mt19937 rng (5);
    std::uniform_real_distribution<double> dist (-1.0, 1.0);
    std::vector<double> input;

    // The mix ramps to 0 over 20 ms from the fully wet start; check after it has arrived.
    for (int block = 0; block < 20; ++block)
    {
        Buffer b (2, 256);
        for (int i = 0; i < 256; ++i)
        {
            const double v = dist (rng);
            input.push_back (v);
            b.setSample (0, i, v);
            b.setSample (1, i, v);
        }
        band.setBlockParameters (0, s);
        band.process (b, b, false, 3.0, 5.0);

        // 960 samples of ramp span 3.75 blocks of 256, so from block 8 the mix has sat at 0 for
        // several blocks.
        if (block < 8)
            continue;

        for (int i = 0; i < 256; ++i)
            ASSERT_DOUBLE_EQ (b.getSample (1, i), input[input.size() - 256 + (size_t) i - 96]);
    }
}

TEST (Band, ABypassedBandKeepsItsGainsAndDelay)
{
    BandEngine band;
    band.prepare (48000.0, 1, 1, 1);
    band.setBlockParameters (0, settings (-60.0, 1000.0, 10));
    Buffer b (1, 64);
    b.clear();
    b.setSample (0, 3, 1.0);
    // Bypassed, the compressor gain stays 1 and the gain history holds unity gains. The impulse is
    // therefore scaled by 2 · 1.5 = 3 and moved 10 samples later.
    band.process (b, b, true, 2.0, 0.5 * 3.0);
    EXPECT_DOUBLE_EQ (b.getSample (0, 13), 3.0);
    EXPECT_DOUBLE_EQ (b.getSample (0, 3), 0.0);
    // The reduction is never computed while bypassed, so it is still the zero left by preparation.
    EXPECT_EQ (band.gainReductionDb (0), 0.0);
}

TEST (Band, DelayAndMovingAverageAtBothEndsOfTheLookahead)
{
    const double fs = 44100.0;
    // The short delays matter too: the delay runs several samples at a time only where that reads
    // what one sample after another reads.
    std::mt19937 rng (415u);
    std::uniform_real_distribution<double> unit (-1.0, 1.0);

    for (int lookahead : { 0, 1, 2, 3, 4, 5, 7, 221, 500 })
    {
        SCOPED_TRACE (lookahead);
        BandEngine band;
        band.prepare (fs, 1, 1, 1);
        band.setBlockParameters (0, settings (0.0, 1000.0, lookahead));
        // At 44.1 kHz the line holds 222 samples, so 221 is the largest delay and 500 is cut to
        // it.
        const int d = std::min (lookahead, 221);
        EXPECT_EQ (band.band (0).getEffectiveDelay(), d);
        EXPECT_EQ (band.band (0).getGainHistoryLength(), d + 1);

        // An impulse on the band with a silent key: pure delay by D, unity gain.
        Buffer b (1, 600);
        b.clear();
        b.setSample (0, 0, 1.0);
        Buffer silentKey (1, 600);
        silentKey.clear();
        band.process (b, silentKey, false, 1.0, 1.0);
        for (int i = 0; i < 600; ++i)
            ASSERT_NEAR (b.getSample (0, i), i == d ? 1.0 : 0.0, 1e-12) << i;

        // Then noise, in blocks of odd lengths, through the line as it wraps.
        std::vector<double> sent (600, 0.0);
        // Block lengths run 37, 38, 39, 40, then jump to 61 after any multiple of 5 and climb
        // again, so block edges fall at changing offsets as the line wraps. `sent` starts with 600
        // zeros, matching the first block's input after its impulse at index 0; every read start +
        // i - d ≥ 379 lands there or later.
        for (int start = 600, length = 37; start < 3000; start += length, length = length % 5 == 0 ? 61 : length + 1)
        {
            Buffer x (1, length), key (1, length);
            key.clear();
            for (int i = 0; i < length; ++i)
            {
                sent.push_back (unit (rng));
                x.setSample (0, i, sent.back());
            }
            band.process (x, key, false, 1.0, 1.0);
            for (int i = 0; i < length; ++i)
                ASSERT_NEAR (x.getSample (0, i), sent[(size_t) (start + i - d)], 1e-12) << "sample " << start + i;
        }
    }
}

TEST (Band, SwitchingModeChangesOnlyTheTiming)
{
    // A steady level settles to the same reduction in both modes; a changing one does not follow the
    // same path.
    double settled[2], transient[2];
    for (int mode = 0; mode < 2; ++mode)
    {
        BandEngine band;
        band.prepare (48000.0, 1, 1, 1);
        auto s = settings (-24.0);
        s.modeB = mode == 1;
        // 0.5 is about -6 dB, 18 dB over -24, far past any knee, so both modes should settle on an
        // 18 dB reduction.
        settle (band, s, 0.5, 5.0);
        settled[mode] = band.gainReductionDb (0);

        BandEngine burst;
        burst.prepare (48000.0, 1, 1, 1);
        burst.setBlockParameters (0, s);
        Buffer b (1, 4800);
        for (int i = 0; i < 4800; ++i)
            b.setSample (0, i, (i % 1200) < 100 ? 0.9 * std::sin (i * 0.3) : 0.01);
        burst.process (b, b, false, 1.0, 1.0);
        transient[mode] = burst.gainReductionDb (0);
    }
    EXPECT_NEAR (settled[0], settled[1], 1e-6);
    EXPECT_GT (std::abs (transient[0] - transient[1]), 1e-3);
}

TEST (Band, AgreesSampleBySampleWithThePlainModel)
{
    std::mt19937 rng (20261213u);
    std::uniform_real_distribution<double> unit (0.0, 1.0);

    for (int trial = 0; trial < 16; ++trial)
    {
        SCOPED_TRACE (trial);
        // Trials cycle through three rates and all four pairings of mono or stereo band and key.
        const double fs = trial % 3 == 0 ? 44100.0 : (trial % 3 == 1 ? 48000.0 : 96000.0);
        const int mainChannels = 1 + trial % 2;
        const int keyChannels = 1 + (trial / 2) % 2;

        BandEngine band;
        ReferenceBand model;
        band.prepare (fs, 1, mainChannels, std::max (mainChannels, keyChannels));
        model.prepare (fs, mainChannels, std::max (mainChannels, keyChannels));

        double phase = 0.0, inGain = 1.0, outGain = 1.0;
        int placement = 0;
        BandProcessor::BlockSettings s;
        for (int block = 0; block < 40; ++block)
        {
            // Lengths run from 0 to 699, so empty blocks occur and exercise the branch that keeps
            // the glide start.
            const int n = (int) (unit (rng) * 700);
            // The settings and band gains move now and then and hold for runs of blocks between:
            // the engine runs another kernel while nothing glides.
            if (block % 4 == 0)
            {
                s.thresholdDb = -60.0 * unit (rng);
                s.lowerEdgeHz = 20.0 + 5000.0 * unit (rng);
                s.autoGain = unit (rng) < 0.3;
                s.outputGainDb = -24.0 + 48.0 * unit (rng);
                s.mixPercent = unit (rng) < 0.7 ? 100.0 : 100.0 * unit (rng);
            }
            // Every tenth block picks a lookahead up to 299, past the 5 ms line at 44.1 kHz and 48
            // kHz. The change of history length resets the gain average, and the next block resets
            // it again on returning to 96.
            s.lookaheadSamples = block % 10 == 9 ? (int) (unit (rng) * 300) : 96;
            s.modeB = (trial + block / 10) % 2 == 1;
            // Half the trials jump between placements (any to any), a few blocks each.
            if (trial >= 8 && block % 3 == 0)
                placement = (int) (unit (rng) * 5.0) % 5;
            s.placement = static_cast<StereoPlacement> (placement);
            model.placement = placement;
            // Bypass is drawn per block, so it breaks into runs of settings held across blocks.
            const bool bypassed = unit (rng) < 0.1;
            if (block % 4 == 0)
            {
                inGain = std::pow (10.0, (-24.0 + 48.0 * unit (rng)) / 20.0);
                outGain = std::pow (10.0, (-24.0 + 48.0 * unit (rng)) / 20.0);
            }

            Buffer bandA (mainChannels, n), key (keyChannels, n);
            for (int i = 0; i < n; ++i)
            {
                phase += 0.01 + 0.002 * (block % 7);
                const double envelope = (block % 5 < 2) ? 0.9 : 0.05;
                for (int ch = 0; ch < mainChannels; ++ch)
                    bandA.setSample (ch, i, envelope * std::sin (phase + ch) + 0.01 * (unit (rng) - 0.5));
                for (int ch = 0; ch < keyChannels; ++ch)
                    key.setSample (ch, i, envelope * std::sin (1.3 * phase + ch));
            }
            // The copy is taken before either processes, since both work in place.
            Buffer bandB (bandA);

            band.setBlockParameters (0, s);
            band.process (bandA, key, bypassed, inGain, outGain);
            model.setBlock (s.thresholdDb, s.lowerEdgeHz, s.autoGain, s.outputGainDb, s.mixPercent, s.lookaheadSamples, s.modeB);
            model.process (bandB, key, bypassed, inGain, outGain);

            for (int ch = 0; ch < mainChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    ASSERT_NEAR (bandA.getSample (ch, i), bandB.getSample (ch, i), 1e-12 * (1.0 + std::abs (bandB.getSample (ch, i))))
                        << "block " << block << " sample " << i;
            ASSERT_NEAR (band.gainReductionDb (0), model.gr, 1e-12);
        }
    }
}

TEST (Band, FloatBuffersGiveTheDoubleResultRounded)
{
    BandEngine a, b;
    a.prepare (48000.0, 1, 2, 2);
    b.prepare (48000.0, 1, 2, 2);
    // Float samples convert to double exactly, so the double buffer carries identical input. The
    // float output must equal the double output rounded once to float.
    juce::AudioBuffer<float> f (2, 2000);
    Buffer d (2, 2000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 2000; ++i)
        {
            f.setSample (ch, i, (float) (0.8 * std::sin (i * 0.05 + ch)));
            d.setSample (ch, i, (double) f.getSample (ch, i));
        }
    a.setBlockParameters (0, settings (-20.0, 500.0, 48));
    b.setBlockParameters (0, settings (-20.0, 500.0, 48));
    a.process (f, f, false, 1.0, 1.0);
    b.process (d, d, false, 1.0, 1.0);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 2000; ++i)
            ASSERT_EQ (f.getSample (ch, i), (float) d.getSample (ch, i));
}

TEST (Band, AllocatesNothingAfterPreparation)
{
    TARNWICK_REQUIRE_ALLOCATION_COUNTER();
    BandEngine band;
    band.prepare (48000.0, 1, 2, 2);
    Buffer b (2, 512), key (2, 512);
    for (int i = 0; i < 512; ++i)
        for (int ch = 0; ch < 2; ++ch)
        {
            b.setSample (ch, i, std::sin (i * 0.1));
            key.setSample (ch, i, std::cos (i * 0.07));
        }

    // Everything the engine allocates must come from preparation. Changing lookahead, mode, mix,
    // placement and bypass from block to block must not allocate.
    testing_alloc::ScopedAllocationCount count;
    for (int block = 0; block < 100; ++block)
    {
        auto s = settings (-30.0, 200.0, block % 2 == 0 ? 96 : 200);
        s.modeB = block % 3 == 0;
        s.mixPercent = block % 4 == 0 ? 50.0 : 100.0;
        s.placement = static_cast<StereoPlacement> (block % 5);
        band.setBlockParameters (0, s);
        band.process (b, key, block % 7 == 0, 1.0, 1.0);
    }
    EXPECT_EQ (count.stop(), 0u);
}

// The pipeline runs its four bands side by side in vector lanes. A band's result must not depend
// on its neighbours, on how many bands share the call, or on the vector width the processor has.
TEST (Band, FourSideBySideGiveExactlyWhatEachGivesAlone)
{
    // The 256-bit path runs only on a processor reporting AVX2; otherwise only the 128-bit path is
    // checked.
    const bool wideAvailable = simd::processorHasAvx2();

    std::vector<std::vector<Buffer>> outputsPerPath;

    for (const bool wide : { false, true })
    {
        if (wide && ! wideAvailable)
            continue;

        const simd::ScopedVectorWidth width (wide);
        // Each path reseeds the generator, so both widths see identical inputs and the final
        // comparison can match outputs by index.
        std::mt19937 rng (77u);
        std::uniform_real_distribution<double> unit (0.0, 1.0);

        BandEngine together;
        std::array<BandEngine, 4> alone;
        const int keyChannels[4] = { 2, 1, 2, 2 };  // band 1 keyed by a mono sidechain
        together.prepare (48000.0, 4, 2, 2);
        for (auto& one : alone)
            one.prepare (48000.0, 1, 2, 2);

        std::vector<Buffer> outputs;
        double phase = 0.0;

        for (int block = 0; block < 30; ++block)
        {
            // Block 7 is empty for all four bands at once.
            const int n = block == 7 ? 0 : (int) (unit (rng) * 700);
            std::array<Buffer, 4> bandsA, keys;
            BandEngine::Signals<double> signals[4];

            for (int b = 0; b < 4; ++b)
            {
                bandsA[(size_t) b].setSize (2, n);
                keys[(size_t) b].setSize (keyChannels[b], n);
                for (int i = 0; i < n; ++i)
                {
                    phase += 0.003;
                    const double level = (block + b) % 4 < 2 ? 0.9 : 0.02;
                    for (int ch = 0; ch < 2; ++ch)
                        bandsA[(size_t) b].setSample (ch, i, level * std::sin ((b + 1) * phase + ch) + 0.01 * (unit (rng) - 0.5));
                    for (int ch = 0; ch < keyChannels[b]; ++ch)
                        keys[(size_t) b].setSample (ch, i, level * std::sin (1.7 * (b + 1) * phase + ch));
                }

                BandProcessor::BlockSettings s;
                // (A band at 0 dB starts with no knee to speak of, so its knee sits on the 2 dB floor
                // while its neighbours' knees are wide.)
                s.thresholdDb = b == 3 && block < 10 ? 0.0 : -50.0 * unit (rng);
                // The edges are 20 Hz for band 0 and about 501 Hz, 2.5 kHz and 12.6 kHz for the
                // others, giving each lane its own minimum time.
                s.lowerEdgeHz = b == 0 ? 20.0 : 100.0 * std::pow (10.0, b * 0.7);
                s.autoGain = unit (rng) < 0.3;
                s.outputGainDb = -12.0 + 24.0 * unit (rng);
                s.mixPercent = unit (rng) < 0.8 ? 100.0 : 100.0 * unit (rng);
                // 240 is the largest delay the line holds at 48 kHz; 17 then shortens it, which
                // resets the gain history mid-run.
                s.lookaheadSamples = block < 15 ? 240 : 17;
                s.modeB = (b + block / 6) % 2 == 0;  // modes mixed across the lanes
                s.placement = static_cast<StereoPlacement> ((b + block / 5) % 5);  // and placements
                together.setBlockParameters (b, s);
                alone[(size_t) b].setBlockParameters (0, s);

                const bool bypassed = (block + 3 * b) % 9 == 0;
                const double inGain = std::pow (10.0, (-12.0 + 24.0 * unit (rng)) / 20.0);
                const double outGain = std::pow (10.0, (-12.0 + 24.0 * unit (rng)) / 20.0);
                // Bands 0 and 2 are keyed by themselves, as without a sidechain.
                const bool selfKeyed = b % 2 == 0;
                // The fields are band, key, bypass, input gain and output gain, in that order.
                signals[b] = { &bandsA[(size_t) b], selfKeyed ? &bandsA[(size_t) b] : &keys[(size_t) b], bypassed, inGain, outGain };
            }

            std::array<Buffer, 4> bandsB;
            // The copies are taken before `together` processes, because it overwrites `bandsA` in
            // place.
            for (int b = 0; b < 4; ++b)
                bandsB[(size_t) b].makeCopyOf (bandsA[(size_t) b]);

            together.process (signals);

            for (int b = 0; b < 4; ++b)
            {
                const auto& sig = signals[b];
                // A self-keyed band alone is keyed by its own copy, the same aliasing `together`
                // had.
                alone[(size_t) b].process (bandsB[(size_t) b], sig.key == sig.band ? bandsB[(size_t) b] : *sig.key,
                                           sig.bypassed, sig.bandInputGain, sig.bandOutputGain);

                for (int ch = 0; ch < 2; ++ch)
                    for (int i = 0; i < n; ++i)
                        ASSERT_EQ (bandsA[(size_t) b].getSample (ch, i), bandsB[(size_t) b].getSample (ch, i))
                            << (wide ? "AVX2" : "SSE2") << " block " << block << " band " << b << " sample " << i;
                ASSERT_EQ (together.gainReductionDb (b), alone[(size_t) b].gainReductionDb (0));
                // Kept per path so the two vector widths can be compared after both have run.
                outputs.push_back (bandsA[(size_t) b]);
            }
        }

        outputsPerPath.push_back (std::move (outputs));
    }

    // And the two vector widths agree with each other bit for bit.
    if (outputsPerPath.size() == 2)
    {
        for (size_t k = 0; k < outputsPerPath[0].size(); ++k)
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < outputsPerPath[0][k].getNumSamples(); ++i)
                    ASSERT_EQ (outputsPerPath[0][k].getSample (ch, i), outputsPerPath[1][k].getSample (ch, i));
    }
}
