// tarnwick-render: runs Tarnwick over audio files exactly as a host would (same preparation, the
// host's block size, either precision) and reports what the compressor did.

#include "DemoPhraseBuffer.h"
#include "AudioFiles.h"
#include "Plot.h"
#include "SafeFiles.h"

#include "plugin/FactoryPresets.h"
#include "plugin/PluginProcessor.h"


#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>

#include <atomic>
#include <csignal>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace
{
    using tarnwick_render::RenderTrace;

    constexpr const char* toolName = "tarnwick-render";

    const char* usageText = R"(usage:
  tarnwick-render IN -o OUT [options]     render one file
  tarnwick-render IN... -o FOLDER/ [options] [-j N]
                                          render each input to a file of the same name in FOLDER
  tarnwick-render [-o FOLDER]            render the built-in demo (default folder ./tarnwick-demo/)

Reads WAV, RF64, W64, AIFF, FLAC, Ogg Vorbis, Opus and MP3; writes by the output's extension:
.wav (RF64 past 4 GB), .flac, .aiff, .ogg, .opus. The output keeps the input's rate and channels.

options:
  -o, --output PATH       output file (or the folder to write into)
  -j, --jobs N            with several inputs: files rendered at a time (default: one per core)
  --sidechain SC.wav      key signal for the external sidechain (same sample rate as IN);
                          turns extSidechain on unless --set says otherwise
  --set ID=VALUE          set a parameter in its own units; repeatable. Values snap and clamp
                          as the parameter does. Switches take on/off, true/false or 1/0.
  --preset NAME           start from a factory preset (see --list-presets) before any --set
  --list-presets          list the factory presets and what each is for
  --state FILE            load a saved state block (as a DAW stores it) before any --set
  --save-state FILE       write the state after all settings are applied
  --block N               host block size in samples (default 512)
  --double                process in double precision
  --keep-latency          keep the plug-in's latency in the output, as a host would play it
                          (by default the output is time-aligned with the input)
  --bits 16|24|32         output sample format where the format has bit depths (default: 32-bit
                          float for WAV and AIFF, 24 for FLAC)
  --plot OUT.png          draw levels and per-band gain reduction over time
  --version               show the version
  -h, --help              show this help

examples:
  tarnwick-render mix.wav -o mix-out.wav --set threshLow=-24 --set mode=on --plot mix.png
  tarnwick-render vocal.wav -o ducked.wav --sidechain kick.wav --set threshLowMid=-30
  tarnwick-render song.wav -o song-out.wav --state preset.bin --block 128 --double
  tarnwick-render vocal.wav -o vocal-out.wav --preset "Vocal Control" --set outputGain=2
  tarnwick-render -o ~/tarnwick-demo
)";

    struct Options
    {
        juce::StringArray inputs;
        juce::String output, sidechain, stateIn, stateOut, plot, preset;
        bool listPresets = false;
        std::vector<std::pair<juce::String, juce::String>> sets;
        int blockSize = 512;
        bool useDouble = false;
        bool keepLatency = false;
        int bits = 0;  // the output format's own default: 32-bit float for WAV and AIFF, 24 for FLAC
        int jobs = (int) std::max (1u, std::thread::hardware_concurrency());
        bool help = false;
        bool version = false;
    };

    /** A failure with a message for the user; the tool prints it as one line and exits non-zero. */
    struct Failure
    {
        juce::String message;
        int exitCode = 1;
    };

    using tarnwick::parseStrictNumber;

    juce::File resolve (const juce::String& path)
    {
        if (path.startsWith ("~/"))
            return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (path.substring (2));
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    Options parseArguments (const juce::StringArray& args)
    {
        Options o;

        auto needValue = [&args] (int& i) -> juce::String
        {
            if (i + 1 >= args.size())
                throw Failure { "option " + args[i] + " needs a value (see --help)", 2 };
            return args[++i];
        };

        for (int i = 0; i < args.size(); ++i)
        {
            const auto& a = args[i];

            if (a == "-h" || a == "--help")
                o.help = true;
            else if (a == "--version")
                o.version = true;
            else if (a == "-j" || a == "--jobs")
            {
                const auto v = parseStrictNumber (needValue (i));
                if (! v || *v < 1 || *v > 256 || *v != std::floor (*v))
                    throw Failure { "-j takes a whole number of files at a time, from 1 to 256", 2 };
                o.jobs = (int) *v;
            }
            else if (a == "-o" || a == "--output")
                o.output = needValue (i);
            else if (a == "--sidechain")
                o.sidechain = needValue (i);
            else if (a == "--set")
            {
                const auto kv = needValue (i);
                if (! kv.containsChar ('='))
                    throw Failure { "--set takes ID=VALUE, got '" + kv + "'", 2 };
                o.sets.emplace_back (kv.upToFirstOccurrenceOf ("=", false, false).trim(),
                                     kv.fromFirstOccurrenceOf ("=", false, false).trim());
            }
            else if (a == "--preset")
                o.preset = needValue (i);
            else if (a == "--list-presets")
                o.listPresets = true;
            else if (a == "--state")
                o.stateIn = needValue (i);
            else if (a == "--save-state")
                o.stateOut = needValue (i);
            else if (a == "--block")
            {
                const auto v = parseStrictNumber (needValue (i));
                if (! v || *v < 1 || *v > 65536 || *v != std::floor (*v))
                    throw Failure { "--block takes a whole number of samples from 1 to 65536", 2 };
                o.blockSize = (int) *v;
            }
            else if (a == "--double")
                o.useDouble = true;
            else if (a == "--keep-latency")
                o.keepLatency = true;
            else if (a == "--bits")
            {
                const auto v = needValue (i);
                if (v != "16" && v != "24" && v != "32")
                    throw Failure { "--bits takes 16, 24 or 32", 2 };
                o.bits = v.getIntValue();
            }
            else if (a == "--plot")
                o.plot = needValue (i);
            else if (a.startsWith ("-") && a.length() > 1)
                throw Failure { "unknown option " + a + " (see --help)", 2 };
            else
                o.inputs.add (a);
        }

        return o;
    }

    //==============================================================================
    juce::String validIds (TarnwickAudioProcessor& p)
    {
        juce::StringArray ids;
        for (auto* q : p.getParameters())
            if (auto* r = dynamic_cast<juce::RangedAudioParameter*> (q))
                ids.add (r->getParameterID());
        return ids.joinIntoString (", ");
    }

    void applySetting (TarnwickAudioProcessor& p, const juce::String& id, const juce::String& text)
    {
        if (const auto error = tarnwick::setParameterFromText (p, id, text); error.isNotEmpty())
            throw Failure { p.parameters.getParameter (id) == nullptr ? error + "; valid IDs: " + validIds (p) : error };

        auto* param = p.parameters.getParameter (id);
        std::cout << "set " << id << " = " << param->getCurrentValueAsText();
        if (param->getLabel().isNotEmpty())
            std::cout << " " << param->getLabel();
        std::cout << "\n";
    }

    //==============================================================================
    /** Where audio comes from, a block at a time: a file through libsndfile, or the demo phrase. */
    struct Source
    {
        juce::String name;
        int channels = 0;
        double sampleRate = 0.0;
        std::function<int (float* interleaved, int numFrames)> read;  // returns frames read, 0 at the end

        /** Reads until `numFrames` are in or the source has ended. */
        int readFully (float* interleaved, int numFrames)
        {
            int got = 0;
            while (got < numFrames)
            {
                const int n = read (interleaved + (size_t) got * (size_t) channels, numFrames - got);
                if (n <= 0)
                    break;
                got += n;
            }
            return got;
        }
    };

    juce::String framesText (juce::int64 frames, double sampleRate)
    {
        return juce::String (frames) + " frames (" + juce::String ((double) frames / sampleRate, 3) + " s)";
    }

    /** Opens an audio file for reading, judged by what it holds: a file cut short is read for the
        frames it has, with a warning that names both lengths. */
    std::unique_ptr<tarnwick_render::AudioInput> openAudio (const juce::String& path, const char* what)
    {
        const auto file = resolve (path);
        if (! file.existsAsFile())
            throw Failure { juce::String (what) + " file not found: " + path };

        auto input = std::make_unique<tarnwick_render::AudioInput> (file);
        if (! input->isOpen())
            throw Failure { "cannot read " + path + ": " + input->getError() };

        if (input->getNumChannels() < 1 || input->getNumChannels() > 2)
            throw Failure { path + " has " + juce::String (input->getNumChannels()) + " channels; Tarnwick takes mono or stereo" };

        if (! (input->getSampleRate() >= 1000.0 && input->getSampleRate() <= 768000.0))
            throw Failure { path + " runs at " + juce::String (input->getSampleRate()) + " Hz; Tarnwick takes 1 kHz to 768 kHz" };

        if (auto claimed = input->getClaimedLength())
            std::cerr << toolName << ": warning: " << path << " is cut short: its header claims "
                      << framesText (*claimed, input->getSampleRate()) << " but it holds "
                      << framesText (input->getLengthInFrames(), input->getSampleRate()) << "; rendering what it holds\n";

        return input;
    }

    Source sourceFor (tarnwick_render::AudioInput& input, const juce::String& name)
    {
        return { name, input.getNumChannels(), input.getSampleRate(),
                 [&input] (float* x, int n) { return input.read (x, n); } };
    }

    /** The demo phrase, held in memory (it is ten seconds long), as a source. */
    Source phraseSource (const juce::AudioBuffer<float>& phrase, double sampleRate)
    {
        auto position = std::make_shared<int> (0);
        return { "the demo", phrase.getNumChannels(), sampleRate, [&phrase, position] (float* x, int n)
        {
            const int count = std::min (n, phrase.getNumSamples() - *position);
            for (int i = 0; i < count; ++i)
                for (int ch = 0; ch < phrase.getNumChannels(); ++ch)
                    x[i * phrase.getNumChannels() + ch] = phrase.getSample (ch, *position + i);
            *position += count;
            return count;
        } };
    }

    //==============================================================================
    /** Running level and gain-reduction summaries for the plot, in frames of 10 ms that double in
        length whenever there would be more than maxFrames of them: any length of file fits. A
        merged frame keeps the highest peaks and the most gain reduction of its two halves. */
    class TraceBuilder
    {
    public:
        explicit TraceBuilder (double rate) : sampleRate (rate), frameLength (std::max<juce::int64> (1, std::llround (0.01 * rate))) {}

        void addInput (const float* interleaved, int channels, juce::int64 position, int numFrames)  { add (inputPeak, interleaved, channels, position, numFrames); }
        void addOutput (const float* interleaved, int channels, juce::int64 position, int numFrames) { add (outputPeak, interleaved, channels, position, numFrames); }

        /** The reductions a block published, for the output it produced (up to `outputEnd`): each
            frame keeps the most reduction of the blocks that fall in it. */
        void addReduction (const std::array<float, 4>& values, juce::int64 outputEnd)
        {
            if (outputEnd <= reducedUpTo)
                return;  // still inside the latency: no output yet

            ensureFrames ((size_t) ((outputEnd + frameLength - 1) / frameLength));
            const auto first = (size_t) (reducedUpTo / frameLength), last = (size_t) ((outputEnd - 1) / frameLength);
            for (size_t k = first; k <= last; ++k)
                for (size_t b = 0; b < 4; ++b)
                    reduction[b][k] = std::max (reduction[b][k], values[b]);
            reducedUpTo = outputEnd;
        }

        tarnwick_render::RenderTrace finish (juce::int64 length)
        {
            ensureFrames ((size_t) ((length + frameLength - 1) / frameLength));
            const size_t frames = (size_t) ((length + frameLength - 1) / frameLength);

            tarnwick_render::RenderTrace t;
            t.frameSeconds = (double) frameLength / sampleRate;
            auto toDb = [] (float peak) { return peak > 0.0f ? 20.0f * std::log10 (peak) : -120.0f; };
            for (size_t k = 0; k < frames; ++k)
            {
                t.inputDb.push_back (toDb (inputPeak[k]));
                t.outputDb.push_back (toDb (outputPeak[k]));
                for (size_t b = 0; b < 4; ++b)
                    t.gainReductionDb[b].push_back (reduction[b][k]);
            }
            return t;
        }

    private:
        static constexpr size_t maxFrames = 4096;

        size_t frameCount() const { return inputPeak.size(); }

        void add (std::vector<float>& peaks, const float* x, int channels, juce::int64 position, int numFrames)
        {
            for (int i = 0; i < numFrames; ++i)
            {
                const auto k = (size_t) ((position + i) / frameLength);
                ensureFrames (k + 1);
                const auto idx = (size_t) ((position + i) / frameLength);  // frames may have merged
                for (int ch = 0; ch < channels; ++ch)
                    peaks[idx] = std::max (peaks[idx], std::abs (x[(size_t) i * (size_t) channels + (size_t) ch]));
            }
        }

        void ensureFrames (size_t needed)
        {
            while (needed > maxFrames)
            {
                mergePairs();
                needed = (needed + 1) / 2;
            }
            if (needed > frameCount())
            {
                inputPeak.resize (needed, 0.0f);
                outputPeak.resize (needed, 0.0f);
                for (auto& r : reduction)
                    r.resize (needed, 0.0f);
            }
        }

        void mergePairs()
        {
            const size_t half = (frameCount() + 1) / 2;
            for (size_t k = 0; k < half; ++k)
            {
                const size_t a = 2 * k, b = std::min (2 * k + 1, frameCount() - 1);
                inputPeak[k] = std::max (inputPeak[a], inputPeak[b]);
                outputPeak[k] = std::max (outputPeak[a], outputPeak[b]);
                for (auto& r : reduction)
                    r[k] = std::max (r[a], r[b]);  // the most reduction in the merged frame
            }
            inputPeak.resize (half);
            outputPeak.resize (half);
            for (auto& r : reduction)
                r.resize (half);
            frameLength *= 2;
        }

        double sampleRate;
        juce::int64 frameLength;
        std::vector<float> inputPeak, outputPeak;
        std::array<std::vector<float>, 4> reduction;
        juce::int64 reducedUpTo = 0;
    };
    //==============================================================================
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

    /** Where the rendered audio goes, a block of interleaved frames at a time; false stops the render. */
    using Sink = std::function<bool (const float* interleaved, int numFrames)>;

    /** Runs the processor over the source block by block, as a host would, and hands the output on
        as it goes: memory stays the same whatever the length. The latency is trimmed on the way
        (unless the caller wants to hear it), so the output lines up with the input. */
    template <typename T>
    RenderResult renderWith (TarnwickAudioProcessor& p, Source& in, Source* key, const Options& o, const Sink& sink)
    {
        const int mainChannels = in.channels;
        const int keyChannels = key != nullptr ? key->channels : 0;
        const int blockSize = o.blockSize;

        RenderResult r;
        r.latency = p.getLatencySamples();
        r.sampleRate = in.sampleRate;
        const int shift = o.keepLatency ? 0 : r.latency;

        std::vector<float> inFrames ((size_t) blockSize * (size_t) mainChannels);
        std::vector<float> keyFrames ((size_t) blockSize * (size_t) std::max (1, keyChannels));
        std::vector<float> outFrames ((size_t) blockSize * (size_t) mainChannels);
        juce::AudioBuffer<T> block (mainChannels + keyChannels, blockSize);
        juce::MidiBuffer midi;
        TraceBuilder trace (in.sampleRate);

        const bool showProgress = isatty (STDERR_FILENO);
        juce::int64 inputFrames = 0, lastProgress = -1;
        bool inputEnded = false, keyEnded = key == nullptr;

        for (juce::int64 start = 0;; start += blockSize)
        {
            int n = blockSize;
            int got = 0;

            if (! inputEnded)
            {
                got = in.readFully (inFrames.data(), n);
                r.input.add (inFrames.data(), (size_t) got * (size_t) mainChannels);
                trace.addInput (inFrames.data(), mainChannels, start, got);
                inputFrames += got;
                inputEnded = got < n;
            }

            // Past the end of the input, only the latency's worth of output is still to come.
            if (inputEnded)
                n = (int) std::min<juce::int64> (n, inputFrames + shift - start);
            if (n <= 0)
                break;

            int keyGot = 0;
            if (! keyEnded)
            {
                keyGot = key->readFully (keyFrames.data(), n);
                keyEnded = keyGot < n;
            }

            block.setSize (mainChannels + keyChannels, n, false, false, true);
            for (int ch = 0; ch < mainChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, i < got ? (T) inFrames[(size_t) (i * mainChannels + ch)] : (T) 0);
            for (int ch = 0; ch < keyChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (mainChannels + ch, i, i < keyGot ? (T) keyFrames[(size_t) (i * keyChannels + ch)] : (T) 0);

            p.processBlock (block, midi);

            // Drop the first `shift` samples unless the caller wants to hear the delay.
            int written = 0;
            const auto firstOut = start - shift;
            for (int i = 0; i < n; ++i)
            {
                if (firstOut + i < 0)
                    continue;
                for (int ch = 0; ch < mainChannels; ++ch)
                    outFrames[(size_t) (written * mainChannels + ch)] = (float) block.getSample (ch, i);
                ++written;
            }

            if (written > 0)
            {
                const auto outStart = std::max<juce::int64> (0, firstOut);
                r.output.add (outFrames.data(), (size_t) written * (size_t) mainChannels);
                trace.addOutput (outFrames.data(), mainChannels, outStart, written);
                if (! sink (outFrames.data(), written))
                    break;
            }

            if (start < inputFrames || ! inputEnded)
            {
                std::array<float, 4> reduction {};
                for (size_t b = 0; b < 4; ++b)
                {
                    reduction[b] = p.meters.bandGainReductionDb[b].load();
                    r.maxReduction[b] = std::max (r.maxReduction[b], (double) reduction[b]);
                    r.sumReduction[b] += reduction[b];
                }
                trace.addReduction (reduction, start + n - shift);
                ++r.blocks;
            }

            if (showProgress)
            {
                const auto seconds = (juce::int64) ((double) (start + n) / in.sampleRate);
                if (seconds != lastProgress)
                {
                    lastProgress = seconds;
                    std::cerr << "\r" << in.name << ": " << seconds << " s rendered" << std::flush;
                }
            }
        }

        if (showProgress)
            std::cerr << "\n";

        r.frames = inputFrames;
        r.trace = trace.finish (inputFrames);
        return r;
    }

    void printSummary (const RenderResult& r)
    {
        std::cout << "latency: " << r.latency << " samples (" << juce::String (1000.0 * r.latency / r.sampleRate, 2) << " ms)\n"
                  << "length:  " << framesText (r.frames, r.sampleRate) << "\n"
                  << "input:   peak " << r.input.peakText() << ", RMS " << r.input.rmsText() << "\n"
                  << "output:  peak " << r.output.peakText() << ", RMS " << r.output.rmsText() << "\n"
                  << "gain reduction per band (largest / mean):\n";
        for (int b = 0; b < 4; ++b)
            std::cout << "  " << juce::String (tarnwick::bandNames[b]).paddedRight (' ', 9)
                      << juce::String (r.maxReduction[(size_t) b], 1).paddedLeft (' ', 6) << " dB / "
                      << juce::String (r.blocks > 0 ? r.sumReduction[(size_t) b] / r.blocks : 0.0, 1) << " dB\n";
    }

    //==============================================================================
    RenderResult render (TarnwickAudioProcessor& p, Source& in, Source* key, const Options& o, const Sink& sink)
    {
        juce::AudioProcessor::BusesLayout layout;
        const auto set = [] (int n) { return n == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(); };
        layout.inputBuses.add (set (in.channels));
        layout.inputBuses.add (key != nullptr ? set (key->channels) : juce::AudioChannelSet::disabled());
        layout.outputBuses.add (set (in.channels));
        if (! p.setBusesLayout (layout))
            throw Failure { "the plug-in refused the channel layout" };

        p.setProcessingPrecision (o.useDouble ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision);
        p.setNonRealtime (true);
        p.setRateAndBufferSizeDetails (in.sampleRate, o.blockSize);
        p.prepareToPlay (in.sampleRate, o.blockSize);

        auto r = o.useDouble ? renderWith<double> (p, in, key, o, sink) : renderWith<float> (p, in, key, o, sink);
        p.releaseResources();
        return r;
    }

    /** Writes through a temporary file beside the target, checked, synced and renamed over it: a
        failure leaves the old file as it was and no temporary behind. */
    void writeSafely (const juce::File& target, const std::function<bool (std::unique_ptr<juce::OutputStream>)>& write)
    {
        if (auto failure = tarnwick_render::writeStreamSafely (target, write))
            throw Failure { *failure };
    }

    /** Renders into an audio file of the format its name asks for, written as the render goes. */
    RenderResult renderToFile (TarnwickAudioProcessor& p, Source& in, Source* key, const Options& o, const juce::File& target)
    {
        juce::String whyNot;
        const auto format = tarnwick_render::outputFormatFor (target, o.bits, in.sampleRate, whyNot);
        if (! format)
            throw Failure { whyNot };

        RenderResult result;
        if (auto failure = tarnwick_render::writeFileSafely (target, [&] (int fd) -> std::optional<juce::String>
            {
                tarnwick_render::AudioOutput out (fd, *format, in.sampleRate, in.channels);
                if (! out.isOpen())
                    return out.getError();

                result = render (p, in, key, o, [&out] (const float* x, int n) { return out.write (x, n); });
                if (! out.close())
                    return out.getError();
                return std::nullopt;
            }))
            throw Failure { *failure };

        return result;
    }

    void configure (TarnwickAudioProcessor& p, const Options& o, bool hasSidechain)
    {
        if (o.stateIn.isNotEmpty())
        {
            const auto file = resolve (o.stateIn);
            juce::MemoryBlock block;
            if (! file.existsAsFile() || ! file.loadFileAsData (block))
                throw Failure { "state file not found: " + o.stateIn };
            if (! p.restoreState (block.getData(), (int) block.getSize()))
                throw Failure { "the plug-in rejected the state in " + o.stateIn + " (not a Tarnwick state block)" };
            std::cout << "loaded state " << o.stateIn << "\n";
        }

        if (o.preset.isNotEmpty())
        {
            const auto* preset = tarnwick::findFactoryPreset (o.preset);
            if (preset == nullptr)
                throw Failure { "no factory preset named '" + o.preset + "' (see --list-presets)", 2 };
            if (const auto error = tarnwick::applyFactoryPreset (p, *preset); error.isNotEmpty())
                throw Failure { error };
            std::cout << "preset " << preset->name << "\n";
        }

        bool sidechainSetExplicitly = false;
        for (const auto& [id, value] : o.sets)
        {
            applySetting (p, id, value);
            sidechainSetExplicitly = sidechainSetExplicitly || id == tarnwick::parameter (tarnwick::param::extSidechain).id;
        }

        if (hasSidechain && ! sidechainSetExplicitly)
            applySetting (p, tarnwick::parameter (tarnwick::param::extSidechain).id, "on");
    }

    void saveState (TarnwickAudioProcessor& p, const juce::String& path)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        writeSafely (resolve (path), [&block] (std::unique_ptr<juce::OutputStream> s)
        {
            return s->write (block.getData(), block.getSize());
        });
        std::cout << "saved state to " << resolve (path).getFullPathName() << "\n";
    }

    void writePlot (const juce::File& target, const RenderTrace& trace)
    {
        const auto image = tarnwick_render::drawPlot (trace);
        writeSafely (target, [&image] (std::unique_ptr<juce::OutputStream> s)
        {
            juce::PNGImageFormat png;
            return png.writeImageToStream (image, *s);
        });
    }

    //==============================================================================
    int runFile (const Options& o, const juce::String& input)
    {
        if (o.output.isEmpty())
            throw Failure { "no output file given (-o OUT.wav)", 2 };

        const auto outFile = resolve (o.output);

        // Nothing the tool writes may land on a file it reads, or on another file it writes: by
        // path and by identity, so links and ./ paths count as the file they lead to.
        std::vector<tarnwick_render::NamedFile> reads { { resolve (input), "the input" } };
        std::vector<tarnwick_render::NamedFile> writes { { outFile, "the output" } };
        if (o.sidechain.isNotEmpty()) reads.push_back ({ resolve (o.sidechain), "the sidechain file" });
        if (o.stateIn.isNotEmpty())   reads.push_back ({ resolve (o.stateIn), "the --state file" });
        if (o.plot.isNotEmpty())      writes.push_back ({ resolve (o.plot), "--plot" });
        if (o.stateOut.isNotEmpty())  writes.push_back ({ resolve (o.stateOut), "--save-state" });
        if (auto clash = tarnwick_render::findClash (reads, writes))
            throw Failure { *clash };

        auto inFile = openAudio (input, "input");
        auto in = sourceFor (*inFile, input);

        std::unique_ptr<tarnwick_render::AudioInput> keyFile;
        std::optional<Source> key;
        if (o.sidechain.isNotEmpty())
        {
            keyFile = openAudio (o.sidechain, "sidechain");
            if (keyFile->getSampleRate() != in.sampleRate)
                throw Failure { "the sidechain runs at " + juce::String (keyFile->getSampleRate()) + " Hz but the input at "
                                + juce::String (in.sampleRate) + " Hz" };
            key = sourceFor (*keyFile, o.sidechain);
        }

        TarnwickAudioProcessor p;
        configure (p, o, key.has_value());

        const auto result = renderToFile (p, in, key ? &*key : nullptr, o, outFile);
        std::cout << "wrote " << outFile.getFullPathName() << "\n";

        if (o.plot.isNotEmpty())
        {
            writePlot (resolve (o.plot), result.trace);
            std::cout << "wrote " << resolve (o.plot).getFullPathName() << "\n";
        }

        if (o.stateOut.isNotEmpty())
            saveState (p, o.stateOut);

        printSummary (result);
        return 0;
    }

    /** Many files into a folder: each file is one run of this tool in a process of its own (the
        same command a user could give for that file), `jobs` at a time, so one bad file is
        reported and the others still render. */
    int runFolder (const Options& o)
    {
        const auto folder = resolve (o.output);
        if (folder.existsAsFile())
            throw Failure { "several inputs go into a folder, but " + folder.getFullPathName() + " is a file", 2 };
        if (! folder.createDirectory())
            throw Failure { "cannot create the folder " + folder.getFullPathName() };
        if (o.plot.isNotEmpty() || o.stateOut.isNotEmpty())
            throw Failure { "--plot and --save-state take a single input file", 2 };

        juce::StringArray shared;
        if (o.sidechain.isNotEmpty()) shared.addArray ({ "--sidechain", resolve (o.sidechain).getFullPathName() });
        if (o.stateIn.isNotEmpty())   shared.addArray ({ "--state", resolve (o.stateIn).getFullPathName() });
        if (o.preset.isNotEmpty())    shared.addArray ({ "--preset", o.preset });
        for (const auto& [id, value] : o.sets)
            shared.addArray ({ "--set", id + "=" + value });
        shared.addArray ({ "--block", juce::String (o.blockSize) });
        if (o.useDouble)   shared.add ("--double");
        if (o.keepLatency) shared.add ("--keep-latency");
        if (o.bits != 0)   shared.addArray ({ "--bits", juce::String (o.bits) });

        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        const int count = o.inputs.size();
        std::vector<juce::String> problems ((size_t) count);
        std::atomic<int> next { 0 }, failed { 0 };
        std::mutex printing;

        // Two inputs of the same name from different folders would both land on one file.
        std::map<juce::String, int> firstWithName;
        for (int i = 0; i < count; ++i)
            firstWithName.emplace (resolve (o.inputs[i]).getFileName(), i);

        auto worker = [&]
        {
            for (int i = next++; i < count; i = next++)
            {
                const auto input = resolve (o.inputs[i]);
                const auto output = folder.getChildFile (input.getFileName());
                juce::StringArray command { self, input.getFullPathName(), "-o", output.getFullPathName() };
                command.addArray (shared);

                juce::ChildProcess child;
                juce::String text;
                bool ok = false;
                if (firstWithName[input.getFileName()] != i)
                    text = "error: another input, " + o.inputs[firstWithName[input.getFileName()]] + ", also goes to "
                           + output.getFullPathName();
                else if (child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
                {
                    text = child.readAllProcessOutput();
                    ok = child.waitForProcessToFinish (-1) && child.getExitCode() == 0;
                }
                else
                    text = "could not start " + self;

                const std::lock_guard<std::mutex> lock (printing);
                if (ok)
                    std::cout << "ok      " << o.inputs[i] << " -> " << output.getFullPathName() << "\n";
                else
                {
                    ++failed;
                    auto line = text.trim();
                    for (const auto& l : juce::StringArray::fromLines (text))
                        if (l.contains ("error:"))
                            line = l.fromFirstOccurrenceOf ("error:", false, false).trim();
                    std::cout << "FAILED  " << o.inputs[i] << ": " << line << "\n";
                }
                std::cout << std::flush;
            }
        };

        std::vector<std::thread> workers;
        for (int j = 0; j < std::min (o.jobs, count); ++j)
            workers.emplace_back (worker);
        for (auto& w : workers)
            w.join();

        std::cout << "rendered " << (count - failed.load()) << " of " << count << " files into "
                  << folder.getFullPathName() << (failed.load() > 0 ? "; " + juce::String (failed.load()) + " failed" : juce::String())
                  << "\n";
        return failed.load() > 0 ? 1 : 0;
    }

    int runDemo (const Options& o)
    {
        const auto folder = resolve (o.output.isNotEmpty() ? o.output : juce::String ("tarnwick-demo"));
        if (folder.existsAsFile())
            throw Failure { "the demo writes into a folder, but " + folder.getFullPathName() + " is a file" };
        if (! folder.createDirectory())
            throw Failure { "cannot create the folder " + folder.getFullPathName() };

        const auto inFile = folder.getChildFile ("demo-in.wav");
        const auto outFile = folder.getChildFile ("demo-out.wav");
        const auto plotFile = folder.getChildFile ("demo.png");

        std::vector<tarnwick_render::NamedFile> reads, writes { { inFile, "the demo's input" }, { outFile, "the demo's output" },
                                                                { plotFile, "the demo's plot" } };
        if (o.stateIn.isNotEmpty())  reads.push_back ({ resolve (o.stateIn), "the --state file" });
        if (o.stateOut.isNotEmpty()) writes.push_back ({ resolve (o.stateOut), "--save-state" });
        if (auto clash = tarnwick_render::findClash (reads, writes))
            throw Failure { *clash };

        const double fs = 48000.0;
        const auto phrase = tarnwick_tools::makeDemoPhraseBuffer (fs);

        // The phrase itself, as a file to listen to beside the result.
        {
            Source copy = phraseSource (phrase, fs);
            juce::String whyNot;
            const auto format = *tarnwick_render::outputFormatFor (inFile, 32, fs, whyNot);
            if (auto failure = tarnwick_render::writeFileSafely (inFile, [&] (int fd) -> std::optional<juce::String>
                {
                    tarnwick_render::AudioOutput out (fd, format, fs, copy.channels);
                    std::vector<float> frames (4096 * (size_t) copy.channels);
                    for (int n; out.isOpen() && (n = copy.readFully (frames.data(), 4096)) > 0;)
                        if (! out.write (frames.data(), n))
                            break;
                    if (! out.close())
                        return out.getError();
                    return std::nullopt;
                }))
                throw Failure { *failure };
        }

        std::cout << "rendering the built-in demo: a 10-second phrase (kick, bass, hats, pad) through a setting\n"
                     "that works every band\n";

        TarnwickAudioProcessor p;
        Options demo = o;
        // The demo's own setting, unless a preset or a saved state says what to hear.
        if (o.preset.isEmpty() && o.stateIn.isEmpty())
            for (auto it = std::rbegin (tarnwick_tools::demoSetting); it != std::rend (tarnwick_tools::demoSetting); ++it)
                demo.sets.insert (demo.sets.begin(), { tarnwick::parameter (it->parameter).id, it->value });
        configure (p, demo, false);

        auto in = phraseSource (phrase, fs);
        const auto result = renderToFile (p, in, nullptr, demo, outFile);
        writePlot (plotFile, result.trace);

        if (o.stateOut.isNotEmpty())
            saveState (p, o.stateOut);

        printSummary (result);
        std::cout << "\nthe demo is in " << folder.getFullPathName() << ":\n"
                  << "  " << inFile.getFileName() << "   the phrase as synthesised\n"
                  << "  " << outFile.getFileName() << "  the phrase through Tarnwick\n"
                  << "  " << plotFile.getFileName() << "      levels and gain reduction over time\n"
                  << "run it on your own file:  tarnwick-render your.wav -o your-out.wav --plot your.png\n";
        return 0;
    }
} // namespace

int main (int argc, char* argv[])
{
    juce::ScopedJuceInitialiser_GUI juce;  // fonts and images for the plot

    // Past a file-size limit, a write should fail and be reported, not kill the tool mid-file.
    std::signal (SIGXFSZ, SIG_IGN);
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    try
    {
        const auto options = parseArguments (args);

        if (options.help)
        {
            std::cout << usageText;
            return 0;
        }

        if (options.version)
        {
            std::cout << toolName << " " << TARNWICK_VERSION << "\n";
            return 0;
        }

        if (options.listPresets)
        {
            for (const auto& preset : tarnwick::factoryPresets())
                std::cout << preset.name << "\n    " << preset.purpose << "\n";
            return 0;
        }

        if (options.preset.isNotEmpty() && options.stateIn.isNotEmpty())
            throw Failure { "--preset and --state each give a complete setting: use one of them", 2 };
        if (options.preset.isNotEmpty() && tarnwick::findFactoryPreset (options.preset) == nullptr)
            throw Failure { "no factory preset named '" + options.preset + "' (see --list-presets)", 2 };

        if (options.inputs.isEmpty())
            return runDemo (options);

        // Into a folder: several inputs, or an output that is a folder or ends in a slash.
        const auto out = options.output;
        if (options.inputs.size() > 1 || out.endsWithChar ('/') || (out.isNotEmpty() && resolve (out).isDirectory()))
        {
            if (out.isEmpty())
                throw Failure { "no output folder given (-o FOLDER/)", 2 };
            return runFolder (options);
        }

        return runFile (options, options.inputs[0]);
    }
    catch (const Failure& f)
    {
        std::cerr << toolName << ": error: " << f.message << "\n";
        return f.exitCode;
    }
    catch (const std::bad_alloc&)
    {
        std::cerr << toolName << ": error: out of memory\n";
        return 1;
    }
    catch (const std::exception& e)
    {
        std::cerr << toolName << ": error: " << e.what() << "\n";
        return 1;
    }
}
