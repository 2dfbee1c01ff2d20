#pragma once

// What a render reports: running level and gain-reduction summaries for the plot (any length of file
// in bounded memory), peak and RMS, and the summary printed at the end.

#include "Plot.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

namespace tarnwick_render
{
    /** Running level and gain-reduction summaries for the plot, in frames of 10 ms that double in
        length whenever there would be more than maxFrames of them: any length of file fits. A
        merged frame keeps the highest peaks and the most gain reduction of its two halves. */
    class TraceBuilder
    {
    public:
        explicit TraceBuilder (double rate);

        void addInput (const float* interleaved, int channels, juce::int64 position, int numFrames)  { add (inputPeak, interleaved, channels, position, numFrames); }
        void addOutput (const float* interleaved, int channels, juce::int64 position, int numFrames) { add (outputPeak, interleaved, channels, position, numFrames); }

        /** The reductions a block published, for the output it produced (up to `outputEnd`): each
            frame keeps the most reduction of the blocks that fall in it. */
        void addReduction (const std::array<float, 4>& values, juce::int64 outputEnd);

        RenderTrace finish (juce::int64 length);

    private:
        static constexpr size_t maxFrames = 4096;

        size_t frameCount() const { return inputPeak.size(); }
        void add (std::vector<float>& peaks, const float* x, int channels, juce::int64 position, int numFrames);
        void ensureFrames (size_t needed);
        void mergePairs();

        double sampleRate;
        juce::int64 frameLength;
        std::vector<float> inputPeak, outputPeak;
        std::array<std::vector<float>, 4> reduction;
        juce::int64 reducedUpTo = 0;
    };

    /** Peak and RMS of everything that passed, kept as running sums. */
    struct Stats
    {
        double peak = 0.0, sumSquares = 0.0;
        juce::int64 count = 0;

        void add (const float* interleaved, size_t numValues)
        {
            for (size_t i = 0; i < numValues; ++i)
            {
                const double v = interleaved[i];
                peak = std::max (peak, std::abs (v));
                sumSquares += v * v;
            }
            count += (juce::int64) numValues;
        }

        static juce::String db (double x) { return x > 0.0 ? juce::String (20.0 * std::log10 (x), 1) : juce::String ("-inf"); }
        juce::String peakText() const { return db (peak) + " dBFS"; }
        juce::String rmsText() const { return db (count > 0 ? std::sqrt (sumSquares / (double) count) : 0.0) + " dBFS"; }
    };

    /** Everything one render measured. */
    struct RenderResult
    {
        int latency = 0;
        double sampleRate = 0.0;
        juce::int64 frames = 0;
        Stats input, output;
        std::array<double, 4> maxReduction {}, sumReduction {};
        int blocks = 0;
        RenderTrace trace;
    };

    void printSummary (const RenderResult&);
} // namespace tarnwick_render
