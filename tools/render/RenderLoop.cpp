/*
 * Runs the processor over a source one block at a time, in float or double, and passes each
 * block's output on to a sink while gathering level stats and a trace. render sets the bus layout,
 * precision and rate, prepares the processor, then runs a BlockRunner of the matching sample type
 * and releases the processor afterwards. In each loop pass, one block of input is read, the host
 * buffer is filled with input and key (zero past their ends), the block is processed, the first
 * `shift` samples of the whole render are dropped, and band gain reduction is recorded. After the
 * input ends, the loop continues for `shift` more samples so the latency's tail reaches the
 * output.
 */
#include "RenderLoop.h"

#include <iostream>
#include <unistd.h>

namespace tarnwick_render
{
    namespace
    {
        /** One render in the processor's sample type: memory stays the same whatever the length. */
        template <typename T>
        class BlockRunner
        {
        public:
            // shift is the number of leading output samples to drop: the latency, or 0 when the
            // options keep it. The scratch vectors and the host block are sized once for a full
            // block and reused after that; keyFrames is never sized zero.
            BlockRunner (TarnwickAudioProcessor& processor, Source& input, Source* keySource, const Options& o, const Sink& sinkIn)
                : p (processor), in (input), key (keySource), sink (sinkIn), blockSize (o.blockSize),
                  mainChannels (input.channels), keyChannels (keySource != nullptr ? keySource->channels : 0),
                  shift (o.keepLatency ? 0 : processor.getLatencySamples()),
                  inFrames ((size_t) blockSize * (size_t) mainChannels), keyFrames ((size_t) blockSize * (size_t) std::max (1, keyChannels)),
                  outFrames ((size_t) blockSize * (size_t) mainChannels), block (mainChannels + keyChannels, blockSize),
                  trace (input.sampleRate)
            {
                result.latency = processor.getLatencySamples();
                result.sampleRate = input.sampleRate;
                keyEnded = key == nullptr;
            }

            RenderResult run()
            {
                for (juce::int64 start = 0;; start += blockSize)
                {
                    const int got = readInput (start);

                    // Past the end of the input, only the latency's worth of output is still to come.
                    int n = blockSize;
                    // Example: 1000 input frames, blocks of 512, shift 100. The blocks start at 0,
                    // 512 and 1024 with n of 512, 512 and 76, so 1100 frames in all. The block at
                    // 1536 gets a negative n and ends the loop. Trimming the first 100 frames
                    // leaves exactly 1000 output frames.
                    if (inputEnded)
                        n = (int) std::min<juce::int64> (n, inputFrames + shift - start);
                    if (n <= 0)
                        break;

                    process (n, got);
                    emitOutput (start, n);
                    recordReduction (start, n);
                    showProgress (start + n);
                }

                if (progress)
                    std::cerr << "\n";

                result.frames = inputFrames;
                result.trace = trace.finish (inputFrames);
                return result;
            }

        private:
            int readInput (juce::int64 start)
            {
                if (inputEnded)
                    return 0;

                // A short read is taken as the end of the input. The stats and the input trace get
                // only the frames actually read, at their position in the input.
                const int got = in.readFully (inFrames.data(), blockSize);
                result.input.add (inFrames.data(), (size_t) got * (size_t) mainChannels);
                trace.addInput (inFrames.data(), mainChannels, start, got);
                inputFrames += got;
                inputEnded = got < blockSize;
                return got;
            }

            /** The input (silence past its end) and the key into the host block, then the plug-in. */
            void process (int n, int got)
            {
                int keyGot = 0;
                if (! keyEnded)
                {
                    keyGot = key->readFully (keyFrames.data(), n);
                    keyEnded = keyGot < n;
                }

                // avoidReallocating keeps the storage already sized for blockSize, so a shorter
                // last block costs no allocation. The main input takes the first channels and the
                // key follows them.
                block.setSize (mainChannels + keyChannels, n, false, false, true);
                for (int ch = 0; ch < mainChannels; ++ch)
                    for (int i = 0; i < n; ++i)
                        block.setSample (ch, i, i < got ? (T) inFrames[(size_t) (i * mainChannels + ch)] : (T) 0);
                for (int ch = 0; ch < keyChannels; ++ch)
                    for (int i = 0; i < n; ++i)
                        block.setSample (mainChannels + ch, i, i < keyGot ? (T) keyFrames[(size_t) (i * keyChannels + ch)] : (T) 0);

                p.processBlock (block, midi);
            }

            /** The block's output, less the first `shift` samples of the whole render. */
            void emitOutput (juce::int64 start, int n)
            {
                int written = 0;
                // firstOut is where this block's first sample lands in the trimmed output, and
                // negative positions are dropped. Example: shift 100 with blocks of 64. The first
                // block emits nothing. The second emits its last 28 samples at position 0.
                const auto firstOut = start - shift;
                for (int i = 0; i < n; ++i)
                {
                    if (firstOut + i < 0)
                        continue;
                    for (int ch = 0; ch < mainChannels; ++ch)
                        outFrames[(size_t) (written * mainChannels + ch)] = (float) block.getSample (ch, i);
                    ++written;
                }

                if (written == 0)
                    return;

                result.output.add (outFrames.data(), (size_t) written * (size_t) mainChannels);
                trace.addOutput (outFrames.data(), mainChannels, std::max<juce::int64> (0, firstOut), written);
                sink (outFrames.data(), written);
            }

            void recordReduction (juce::int64 start, int n)
            {
                // A block that holds any input frame, even the short last one, still counts. Only
                // blocks that start past the input's end are left out of the maxima, the means and
                // the trace.
                if (start >= inputFrames && inputEnded)
                    return;  // the latency's tail: no input behind it

                std::array<float, 4> reduction {};
                for (size_t b = 0; b < 4; ++b)
                {
                    reduction[b] = p.getMeters().bandGainReductionDb[b].load();
                    result.maxReduction[b] = std::max (result.maxReduction[b], (double) reduction[b]);
                    result.sumReduction[b] += reduction[b];
                }
                // start + n - shift is where this block's output ends in the trimmed timeline.
                // While the block is still inside the latency this is zero or negative, and the
                // trace ignores it.
                trace.addReduction (reduction, start + n - shift);
                ++result.blocks;
            }

            void showProgress (juce::int64 rendered)
            {
                if (! progress)
                    return;
                const auto seconds = (juce::int64) ((double) rendered / in.sampleRate);
                if (seconds != lastProgress)
                {
                    lastProgress = seconds;
                    std::cerr << "\r" << in.name << ": " << seconds << " s rendered" << std::flush;
                }
            }

            TarnwickAudioProcessor& p;
            Source& in;
            Source* key;
            const Sink& sink;
            const int blockSize, mainChannels, keyChannels, shift;
            std::vector<float> inFrames, keyFrames, outFrames;
            juce::AudioBuffer<T> block;
            juce::MidiBuffer midi;
            TraceBuilder trace;
            RenderResult result;

            const bool progress = isatty (STDERR_FILENO);
            juce::int64 inputFrames = 0, lastProgress = -1;
            bool inputEnded = false, keyEnded = true;
        };
    } // namespace

    RenderResult render (TarnwickAudioProcessor& p, Source& in, Source* key, const Options& o, const Sink& sink)
    {
        juce::AudioProcessor::BusesLayout layout;
        // Any channel count other than 1 is requested as stereo. The second input bus carries the
        // key, or is disabled when there is none.
        const auto set = [] (int n) { return n == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(); };
        layout.inputBuses.add (set (in.channels));
        layout.inputBuses.add (key != nullptr ? set (key->channels) : juce::AudioChannelSet::disabled());
        layout.outputBuses.add (set (in.channels));
        if (! p.setBusesLayout (layout))
            throw RenderError { "the plug-in refused the channel layout" };

        // Precision, non-realtime mode and rate are set before prepareToPlay so that the processor
        // prepares for them. The runner below uses the sample type that matches this precision.
        p.setProcessingPrecision (o.useDouble ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision);
        p.setNonRealtime (true);
        p.setRateAndBufferSizeDetails (in.sampleRate, o.blockSize);
        p.prepareToPlay (in.sampleRate, o.blockSize);

        auto r = o.useDouble ? BlockRunner<double> (p, in, key, o, sink).run() : BlockRunner<float> (p, in, key, o, sink).run();
        p.releaseResources();
        return r;
    }

    RenderResult renderToFile (TarnwickAudioProcessor& p, Source& in, Source* key, const Options& o, const juce::File& target)
    {
        RenderResult result;
        // The render runs inside the callback given to writeAudioFile and feeds the sink that
        // callback receives. The result leaves through the captured reference.
        writeAudioFile (target, o.bits, in.sampleRate, in.channels, [&] (const Sink& sink)
        {
            result = render (p, in, key, o, sink);
        });
        return result;
    }
} // namespace tarnwick_render
