#include "dsp/BandProcessor.h"

#include <cmath>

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
    peakStageDb = smoothStageDb = reductionAverage = gainReductionDb = 0.0;
    kneeAverageCoeff = std::exp (-1.0 / (2.0 * sampleRate));
    lastAttackMs = lastReleaseMs = -1.0;  // the coefficients depend on the rate

    crest.sampleRate = sampleRate;
    crest.coeff = std::exp (-1.0 / (0.2 * sampleRate));
    crest.peakPower = crest.meanPower = 0.0;

    flux.prepare (sampleRate, keyChannels);
    detectorInput.assign ((size_t) juce::jmax (1, keyChannels), 0.0);

    delayLength = (int) std::ceil (0.005 * sampleRate) + 1;
    numDelayChannels = juce::jmax (0, mainChannels);
    delayLines.assign ((size_t) numDelayChannels * (size_t) delayLength, 0.0);
    delayWritePos = 0;
    effectiveDelay = 0;

    gainHistory.assign ((size_t) juce::jmax (1, delayLength + 1), 1.0);
    gainHistoryLength = 0;
    gainHistoryPos = 0;
    gainHistorySum = 0.0;

    mixSmoother.reset ((int) std::floor (0.02 * sampleRate));
    mixSmoother.setCurrentAndTargetValue (1.0);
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

template <typename SampleType>
void BandProcessor::process (juce::AudioBuffer<SampleType>& band, const juce::AudioBuffer<SampleType>& key,
                             bool bypassed, double bandInputGain, double bandOutputGain) noexcept
{
    const int numSamples = band.getNumSamples();
    const int bandChannels = juce::jmin (band.getNumChannels(), numDelayChannels);
    const int keyChannels = juce::jmin (key.getNumChannels(), (int) detectorInput.size());

    if (numSamples <= 0 || gainHistoryLength <= 0)
        return;

    SampleType* const* bandData = bandChannels > 0 ? band.getArrayOfWritePointers() : nullptr;
    const SampleType* const* keyData = key.getArrayOfReadPointers();

    const double keyScale = 1.0 / (double) juce::jmax (keyChannels, 1);
    const double msToSamples = 0.001 * sampleRate;
    const double halfThreshold = thresholdDb / 2.0;
    const int length = gainHistoryLength;
    const double reciprocalLength = 1.0 / (double) length;  // a multiply per sample instead of a divide
    const int delay = effectiveDelay;
    double* const history = gainHistory.data();
    double* const lines = delayLines.data();
    double* const detector = detectorInput.data();

    for (int i = 0; i < numSamples; ++i)
    {
        double g = 1.0;

        if (! bypassed)
        {
            // Detector level: mean absolute value over the key channels after band input gain.
            double sum = 0.0;
            for (int k = 0; k < keyChannels; ++k)
            {
                detector[k] = (double) keyData[k][i] * bandInputGain;
                sum += std::abs (detector[k]);
            }
            const double x = keyScale * sum;

            flux.advance (detector, keyChannels);

            const double alpha = crest.coeff;
            const double p = x * x;
            crest.peakPower = juce::jmax (p, alpha * crest.peakPower + (1.0 - alpha) * p);
            crest.meanPower = alpha * crest.meanPower + (1.0 - alpha) * p;

            // Only the timing source of the current mode is worked out; both detectors keep running.
            double attackMs, releaseMs;

            if (modeB)
            {
                flux.updateTimes();
                attackMs = flux.attackMs;
                releaseMs = flux.releaseMs;
            }
            else
            {
                const double crestFactor = juce::jmax (1.0, std::sqrt (juce::jmax (crest.peakPower, 1e-24))
                                                                / std::sqrt (juce::jmax (crest.meanPower, 1e-24)));
                const double crestSquared = crestFactor * crestFactor;
                const double unclampedAttack = 160.0 / crestSquared;
                attackMs = juce::jlimit (crest.minimumTimeMs, 80.0, unclampedAttack);
                releaseMs = juce::jlimit (crest.minimumTimeMs, 1000.0, 2000.0 / crestSquared - unclampedAttack);
            }

            // The times sit on their limits for long stretches: the coefficient is only worked out
            // again when the time changes.
            if (attackMs != lastAttackMs)
            {
                lastAttackMs = attackMs;
                attackCoeff = std::exp (-1.0 / (attackMs * msToSamples));
            }

            if (releaseMs != lastReleaseMs)
            {
                lastReleaseMs = releaseMs;
                releaseCoeff = std::exp (-1.0 / (releaseMs * msToSamples));
            }

            // Adaptive knee: widens with the recent amount of gain reduction.
            const double a = kneeAverageCoeff;
            reductionAverage = a * reductionAverage + (1.0 - a) * (gainReductionDb + halfThreshold);
            const double amount = juce::jmax (0.0, reductionAverage - halfThreshold);
            const double exponent = flux.smoothedFlux > 0.1 ? 0.6 : 0.05;
            const double knee = juce::jmax (2.0, 2.5 * std::pow (amount + 1e-12, exponent));

            // Infinite-ratio gain computer with a soft knee.
            const double level = 20.0 * std::log10 (std::abs (x) + 1e-12);
            const double over = level - thresholdDb;
            double r;

            if (2.0 * over < -knee)
                r = 0.0;
            else if (2.0 * std::abs (over) <= knee)
                r = (over + knee / 2.0) * (over + knee / 2.0) / (2.0 * juce::jmax (knee, 1e-9));
            else
                r = over;

            peakStageDb = juce::jmax (r, releaseCoeff * peakStageDb + (1.0 - releaseCoeff) * r);
            smoothStageDb = attackCoeff * smoothStageDb + (1.0 - attackCoeff) * peakStageDb;
            gainReductionDb = smoothStageDb;

            // 10^(dB / 20) as an exponential: the same value to a few ulps, at about half the cost.
            g = std::exp ((makeupDb - gainReductionDb) * (2.302585092994046 / 20.0));
        }

        const double m = mixSmoother.getNextValue();

        // Moving average of the gain over the lookahead window; the sum is rebuilt exactly once per
        // lap so rounding never accumulates.
        gainHistorySum += g - history[gainHistoryPos];
        history[gainHistoryPos] = g;

        if (++gainHistoryPos >= length)
        {
            gainHistoryPos = 0;
            double exact = 0.0;
            for (int h = 0; h < length; ++h)
                exact += history[h];
            gainHistorySum = exact;
        }

        const double average = gainHistorySum * reciprocalLength;
        const double factor = (1.0 - m) + m * bandInputGain * average * bandOutputGain;

        const int w = delayWritePos;
        int rp = w - delay;
        if (rp < 0)
            rp += delayLength;

        for (int ch = 0; ch < bandChannels; ++ch)
        {
            double* line = lines + (size_t) ch * (size_t) delayLength;
            line[w] = (double) bandData[ch][i];
            bandData[ch][i] = (SampleType) (factor * line[rp]);
        }

        delayWritePos = w + 1 == delayLength ? 0 : w + 1;
    }

    recoverFromNonFinite();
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

template void BandProcessor::process<float> (juce::AudioBuffer<float>&, const juce::AudioBuffer<float>&,
                                             bool, double, double) noexcept;
template void BandProcessor::process<double> (juce::AudioBuffer<double>&, const juce::AudioBuffer<double>&,
                                              bool, double, double) noexcept;
