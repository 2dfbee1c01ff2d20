#pragma once

#include "dsp/RadixFourFFT.h"
#include "dsp/TimingLimits.h"
#include "dsp/simd/DoubleMath.h"

#include <juce_dsp/juce_dsp.h>

#include <memory>
#include <vector>

/**
    Measures how fast the spectrum of a key signal changes and proposes attack and release times.

    Every 512 samples the last 1024 key samples of each channel are windowed (normalised Hamming)
    and transformed; the positive spectral flux, summed over channels and normalised by the total
    magnitude, drives per-sample envelopes between analyses. High flux gives short times, steady
    spectra the longest (80 ms attack, up to 1000 ms release).

    The transform is RadixFourFFT, which computes exactly what juce::dsp::FFT's own engine computes
    for this size, at a fraction of the cost (see there).

    The detector runs the analysis; the envelopes that follow it between analyses, and the times
    they propose, belong to whoever runs the detector (Followers and fluxTimes below): the band engine
    keeps them for four bands side by side in the lanes of vector registers.

    Contract: prepare() allocates (including a fresh FFT engine) and resets; pushKey() and
    pushKeys() are noexcept and allocation-free, for the audio thread.
*/
class SpectralFluxDetector
{
public:
    static constexpr int fftOrder = 10;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int hopSize = 512;
    static constexpr int numBins = fftSize / 2 + 1;

    SpectralFluxDetector();
    ~SpectralFluxDetector();

    SpectralFluxDetector (SpectralFluxDetector&&) noexcept;
    SpectralFluxDetector& operator= (SpectralFluxDetector&&) noexcept;

    void prepare (double newSampleRate, int numChannels);

    /** Back to the state prepare() leaves: empty history, no analysis. Allocation-free. */
    void reset() noexcept;

    /** Writes one key sample per channel to the history and runs the analysis when a hop is due;
        the envelopes are left to the caller. */
    void pushKey (const double* values, int numChannels) noexcept;

    /** The flux values the samples of a run see, each after the analysis it may have triggered:
        those from before the run up to sample `changesAt`, the new ones from it on. A run of at
        most a hop completes at most one analysis; without one, changesAt is the run's length. */
    struct RunValues
    {
        double scaledBefore = 0.0, normBefore = 0.0, scaledAfter = 0.0, normAfter = 0.0;
        int changesAt = 0;
    };

    /** pushKey for a run of 0 to hopSize samples: channel ch of sample n at
        keys[ch * channelStride + n], numChannels >= 1. The same history, analyses and values as
        calling pushKey sample by sample. */
    RunValues pushKeys (const double* keys, int channelStride, int numChannels, int numSamples) noexcept;

    /** The envelope smoothing constants, for one detector or (lane by lane) several. */
    template <typename V>
    struct Coefficients
    {
        V attack, oneMinusAttack, release, oneMinusRelease, floor, oneMinusFloor, smooth, oneMinusSmooth;
    };

    Coefficients<double> getCoefficients() const noexcept
    {
        return { attackEnvCoeff, 1.0 - attackEnvCoeff, releaseEnvCoeff, 1.0 - releaseEnvCoeff,
                 floorCoeff, 1.0 - floorCoeff, smoothCoeff, 1.0 - smoothCoeff };
    }

    /** The followers of the latest analysis: the attack and release envelopes rise at once and fall
        with 2 ms and 9 ms, the floor falls at once and rises with 1 s, and the smoothed flux follows
        the floor with 0.5 s. A value type, written once for one detector and for several side by
        side (the band engine runs four in the lanes of a vector). */
    template <typename V>
    struct Followers
    {
        V attackEnv, releaseEnv, floor, smoothed;

        /** The followers one sample on, given the analysis' scaled and normalised flux. */
        SIMD_INLINE Followers next (V scaled, V norm, const Coefficients<V>& c) const noexcept
        {
            using namespace simd;
            const V newFloor = vmin (norm, c.floor * floor + c.oneMinusFloor * norm);
            return { vmax (scaled, c.attack * attackEnv + c.oneMinusAttack * scaled),
                     vmax (scaled, c.release * releaseEnv + c.oneMinusRelease * scaled),
                     newFloor,
                     c.smooth * smoothed + c.oneMinusSmooth * newFloor };
        }
    };

    /** Attack and release proposals from the followers, in ms. */
    template <typename V>
    struct Times
    {
        V attackMs, releaseMs;
    };

    /** The one timing formula. Attack: 160 / max(attack envelope, 0.001), held to [min(minimumMs, 80),
        80]. Release: 2000 / max(release envelope, 0.001)^0.8 less that unclamped attack, held to
        [minimumMs, 1000]. The power comes in as `releasePower` = max(release envelope, 0.001)^-0.8,
        worked out by the caller: exactly (std::pow), or, in the band engine, stepped from sample to
        sample (see there). */
    template <typename V>
    SIMD_INLINE static Times<V> fluxTimes (V attackEnv, V releasePower, V minimumMs) noexcept
    {
        using namespace simd;
        const V unclampedAttack = broadcast<V> (160.0) / vmax (attackEnv, broadcast<V> (0.001));
        const V longestAttack = broadcast<V> (timing_limits::longestAttackMs);
        return { vlimit (vmin (minimumMs, longestAttack), longestAttack, unclampedAttack),
                 vlimit (minimumMs, broadcast<V> (timing_limits::longestReleaseMs), 2000.0 * releasePower - unclampedAttack) };
    }

    /** The release power fluxTimes takes, exactly: max(release envelope, 0.001)^-0.8. */
    static double releasePower (double releaseEnv) noexcept { return std::pow (juce::jmax (releaseEnv, 0.001), -0.8); }

    /** The times before any analysis: the longest. */
    static constexpr double restingAttackMs = timing_limits::longestAttackMs, restingReleaseMs = timing_limits::longestReleaseMs;

    /** Forgets every key and analysis, keeping the sizes: for recovering from a non-finite key that
        has reached the analysis (which getFluxNorm() then shows). Allocation-free. */
    void clearAnalysis() noexcept;

    //==============================================================================
    double getFluxNorm() const noexcept { return fluxNorm; }
    double getFluxScaled() const noexcept { return fluxScaled; }
    double getFluxGain() const noexcept { return fluxGain; }
    int getNumHistoryRings() const noexcept { return numRings; }
    int getActiveChannels() const noexcept { return activeChannels; }
    const float* getWindow() const noexcept { return window.data(); }

private:
    void analyse() noexcept;

    double sampleRate = 44100.0;
    std::unique_ptr<RadixFourFFT> fft;
    std::vector<float> window;
    std::vector<float> fftBuffer;           // windowed input, then the spectrum's real parts
    std::vector<float> fftImaginary;        // the spectrum's imaginary parts
    std::vector<float> history;  // numRings rings of fftSize samples, ring r at [r * fftSize]
    int numRings = 0;
    std::vector<double> previousMagnitudes, currentMagnitudes;
    int writePos = 0;
    int hopCounter = 0;
    int activeChannels = 0;

    double attackEnvCoeff = 0, releaseEnvCoeff = 0, floorCoeff = 0, smoothCoeff = 0;
    double fluxNorm = 0, fluxScaled = 0;
    double fluxGain = 1.0;
};
