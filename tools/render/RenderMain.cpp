// tarnwick-render: runs Tarnwick over audio files exactly as a host would (same preparation, the
// host's block size, either precision) and reports what the compressor did.

#include "DemoSignal.h"
#include "Plot.h"
#include "SafeFiles.h"

#include "plugin/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <optional>

#include <csignal>
#include <unistd.h>

namespace
{
    using tarnwick_render::RenderTrace;

    constexpr const char* toolName = "tarnwick-render";

    const char* usageText = R"(usage:
  tarnwick-render IN.wav -o OUT.wav [options]
  tarnwick-render [-o FOLDER]            render the built-in demo (default folder ./tarnwick-demo/)

options:
  -o, --output PATH       output file (or, for the demo, the folder to write into)
  --sidechain SC.wav      key signal for the external sidechain (same sample rate as IN);
                          turns extSidechain on unless --set says otherwise
  --set ID=VALUE          set a parameter in its own units; repeatable. Values snap and clamp
                          as the parameter does. Switches take on/off, true/false or 1/0.
  --state FILE            load a saved state block (as a DAW stores it) before any --set
  --save-state FILE       write the state after all settings are applied
  --block N               host block size in samples (default 512)
  --double                process in double precision
  --keep-latency          keep the plug-in's latency in the output, as a host would play it
                          (by default the output is time-aligned with the input)
  --bits 16|24|32         output sample format (default 32-bit float)
  --plot OUT.png          draw levels and per-band gain reduction over time
  -h, --help              show this help

examples:
  tarnwick-render mix.wav -o mix-out.wav --set threshLow=-24 --set mode=on --plot mix.png
  tarnwick-render vocal.wav -o ducked.wav --sidechain kick.wav --set threshLowMid=-30
  tarnwick-render song.wav -o song-out.wav --state preset.bin --block 128 --double
  tarnwick-render -o ~/tarnwick-demo
)";

    struct Options
    {
        juce::String input, output, sidechain, stateIn, stateOut, plot;
        std::vector<std::pair<juce::String, juce::String>> sets;
        int blockSize = 512;
        bool useDouble = false;
        bool keepLatency = false;
        int bits = 32;
        bool help = false;
    };

    /** A failure with a message for the user; the tool prints it as one line and exits non-zero. */
    struct Failure
    {
        juce::String message;
        int exitCode = 1;
    };

    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto s = text.trim().toStdString();
        if (s.empty())
            return std::nullopt;
        char* end = nullptr;
        const double v = std::strtod (s.c_str(), &end);
        if (end == s.c_str() || *end != '\0' || ! std::isfinite (v))
            return std::nullopt;
        return v;
    }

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
            else if (a == "--state")
                o.stateIn = needValue (i);
            else if (a == "--save-state")
                o.stateOut = needValue (i);
            else if (a == "--block")
            {
                const auto v = parseNumber (needValue (i));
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
            else if (o.input.isEmpty())
                o.input = a;
            else
                throw Failure { "more than one input file given ('" + o.input + "' and '" + a + "')", 2 };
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
        auto* param = p.parameters.getParameter (id);
        if (param == nullptr)
            throw Failure { "unknown parameter '" + id + "'; valid IDs: " + validIds (p) };

        float value = 0.0f;

        if (dynamic_cast<juce::AudioParameterBool*> (param) != nullptr)
        {
            const auto t = text.toLowerCase();
            if (t == "on" || t == "true" || t == "yes" || t == "1")
                value = 1.0f;
            else if (t == "off" || t == "false" || t == "no" || t == "0")
                value = 0.0f;
            else
                throw Failure { "'" + text + "' is not a switch value for " + id + " (use on/off, true/false or 1/0)" };
        }
        else
        {
            const auto v = parseNumber (text);
            if (! v)
                throw Failure { "'" + text + "' is not a number (for " + id + ")" };
            value = (float) *v;
        }

        param->beginChangeGesture();
        param->setValueNotifyingHost (param->convertTo0to1 (value));
        param->endChangeGesture();

        std::cout << "set " << id << " = " << param->getCurrentValueAsText();
        if (param->getLabel().isNotEmpty())
            std::cout << " " << param->getLabel();
        std::cout << "\n";
    }

    //==============================================================================
    struct Audio
    {
        juce::AudioBuffer<float> buffer;
        double sampleRate = 0.0;
    };

    Audio readAudio (juce::AudioFormatManager& formats, const juce::String& path, const char* what)
    {
        const auto file = resolve (path);
        if (! file.existsAsFile())
            throw Failure { juce::String (what) + " file not found: " + path };

        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
        if (reader == nullptr)
            throw Failure { "cannot read " + path + ": not an audio format this tool understands (WAV or AIFF)" };

        if (reader->numChannels < 1 || reader->numChannels > 2)
            throw Failure { path + " has " + juce::String (reader->numChannels) + " channels; Tarnwick takes mono or stereo" };

        if (reader->lengthInSamples > (juce::int64) std::numeric_limits<int>::max() / 2)
            throw Failure { path + " is too long to render in one go" };

        Audio a;
        a.sampleRate = reader->sampleRate;
        a.buffer.setSize ((int) reader->numChannels, (int) reader->lengthInSamples);
        if (! reader->read (&a.buffer, 0, (int) reader->lengthInSamples, 0, true, true))
            throw Failure { "cannot read the samples of " + path };
        return a;
    }

    /** Writes through a temporary file beside the target, checked, synced and renamed over it: a
        failure leaves the old file as it was and no temporary behind. */
    void writeSafely (const juce::File& target, const std::function<bool (std::unique_ptr<juce::OutputStream>)>& write)
    {
        if (auto failure = tarnwick_render::writeFileSafely (target, [&] (std::unique_ptr<tarnwick_render::CheckedFileStream> s)
                                                              { return write (std::move (s)); }))
            throw Failure { *failure };
    }

    void writeWav (const juce::File& target, const juce::AudioBuffer<float>& audio, double sampleRate, int bits)
    {
        writeSafely (target, [&] (std::unique_ptr<juce::OutputStream> stream)
        {
            juce::WavAudioFormat wav;
            std::unique_ptr<juce::AudioFormatWriter> writer (
                wav.createWriterFor (stream.get(), sampleRate, (unsigned) audio.getNumChannels(), bits, {}, 0));
            if (writer == nullptr)
                return false;

            stream.release();  // the writer owns the stream and finishes the file when it goes
            return writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
        });
    }

    //==============================================================================
    struct Stats
    {
        double peak = 0.0, sumSquares = 0.0;
        juce::int64 count = 0;

        void add (const juce::AudioBuffer<float>& b)
        {
            for (int ch = 0; ch < b.getNumChannels(); ++ch)
                for (int i = 0; i < b.getNumSamples(); ++i)
                {
                    const double v = b.getSample (ch, i);
                    peak = std::max (peak, std::abs (v));
                    sumSquares += v * v;
                    ++count;
                }
        }

        static juce::String db (double x) { return x > 0.0 ? juce::String (20.0 * std::log10 (x), 1) : juce::String ("-inf"); }
        juce::String peakText() const { return db (peak) + " dBFS"; }
        juce::String rmsText() const { return db (count > 0 ? std::sqrt (sumSquares / (double) count) : 0.0) + " dBFS"; }
    };

    struct RenderResult
    {
        juce::AudioBuffer<float> output;
        int latency = 0;
        std::array<double, 4> maxReduction {}, sumReduction {};
        int blocks = 0;
        RenderTrace trace;
    };

    template <typename T>
    RenderResult renderWith (TarnwickAudioProcessor& p, const Audio& in, const Audio* key, const Options& o)
    {
        const int mainChannels = in.buffer.getNumChannels();
        const int keyChannels = key != nullptr ? key->buffer.getNumChannels() : 0;
        const int inputLength = in.buffer.getNumSamples();

        RenderResult r;
        r.latency = p.getLatencySamples();
        const int total = inputLength + (o.keepLatency ? 0 : r.latency);
        r.output.setSize (mainChannels, inputLength);
        r.output.clear();

        juce::AudioBuffer<T> block (mainChannels + keyChannels, o.blockSize);
        juce::MidiBuffer midi;
        const bool showProgress = inputLength > (int) (5.0 * in.sampleRate) && isatty (STDERR_FILENO);
        int lastPercent = -1;

        // Gain reduction is published per block; keep it with the block's end time for the plot.
        std::array<std::vector<float>, 4> reductionPerBlock;
        std::vector<int> blockEnds;

        for (int start = 0; start < total; start += o.blockSize)
        {
            const int n = std::min (o.blockSize, total - start);
            block.setSize (mainChannels + keyChannels, n, false, false, true);

            for (int ch = 0; ch < mainChannels; ++ch)
                for (int i = 0; i < n; ++i)
                    block.setSample (ch, i, start + i < inputLength ? (T) in.buffer.getSample (ch, start + i) : (T) 0);

            for (int ch = 0; ch < keyChannels; ++ch)
                for (int i = 0; i < n; ++i)
                {
                    const int k = start + i;
                    block.setSample (mainChannels + ch, i, k < key->buffer.getNumSamples() ? (T) key->buffer.getSample (ch, k) : (T) 0);
                }

            p.processBlock (block, midi);

            // Drop the first `latency` samples unless the caller wants to hear the delay.
            const int shift = o.keepLatency ? 0 : r.latency;
            for (int i = 0; i < n; ++i)
            {
                const int dest = start + i - shift;
                if (dest >= 0 && dest < inputLength)
                    for (int ch = 0; ch < mainChannels; ++ch)
                        r.output.setSample (ch, dest, (float) block.getSample (ch, i));
            }

            if (start < inputLength)
            {
                for (int b = 0; b < 4; ++b)
                {
                    const double gr = p.bandGainReductionDb[(size_t) b].load();
                    r.maxReduction[(size_t) b] = std::max (r.maxReduction[(size_t) b], gr);
                    r.sumReduction[(size_t) b] += gr;
                    reductionPerBlock[(size_t) b].push_back ((float) gr);
                }
                blockEnds.push_back (start + n);
                ++r.blocks;
            }

            if (showProgress)
            {
                const int percent = (int) (100.0 * (start + n) / total);
                if (percent != lastPercent)
                {
                    lastPercent = percent;
                    const int filled = percent * 40 / 100;
                    std::cerr << "\r[" << std::string ((size_t) filled, '#') << std::string ((size_t) (40 - filled), '.')
                              << "] " << percent << "%" << std::flush;
                }
            }
        }

        if (showProgress)
            std::cerr << "\n";

        // A 10 ms trace of input and output peaks and of the per-block reductions.
        auto& t = r.trace;
        const int frame = std::max (1, (int) std::lround (0.01 * in.sampleRate));
        t.frameSeconds = frame / in.sampleRate;
        size_t blockIndex = 0;

        for (int start = 0; start < inputLength; start += frame)
        {
            const int n = std::min (frame, inputLength - start);
            const auto peakDb = [&] (const juce::AudioBuffer<float>& b)
            {
                float peak = 0.0f;
                for (int ch = 0; ch < b.getNumChannels(); ++ch)
                    peak = std::max (peak, b.getMagnitude (ch, start, n));
                return peak > 0.0f ? 20.0f * std::log10 (peak) : -120.0f;
            };
            t.inputDb.push_back (peakDb (in.buffer));
            t.outputDb.push_back (peakDb (r.output));

            // The block that was playing at the end of this frame, shifted by the latency like the audio.
            const int at = start + n + (o.keepLatency ? 0 : r.latency);
            while (blockIndex + 1 < blockEnds.size() && blockEnds[blockIndex] < at)
                ++blockIndex;
            for (int b = 0; b < 4; ++b)
                t.gainReductionDb[(size_t) b].push_back (blockEnds.empty() ? 0.0f : reductionPerBlock[(size_t) b][blockIndex]);
        }

        return r;
    }

    void printSummary (const RenderResult& r, const Audio& in)
    {
        Stats inStats, outStats;
        inStats.add (in.buffer);
        outStats.add (r.output);

        std::cout << "latency: " << r.latency << " samples (" << juce::String (1000.0 * r.latency / in.sampleRate, 2) << " ms)\n"
                  << "input:   peak " << inStats.peakText() << ", RMS " << inStats.rmsText() << "\n"
                  << "output:  peak " << outStats.peakText() << ", RMS " << outStats.rmsText() << "\n"
                  << "gain reduction per band (largest / mean):\n";

        for (int b = 0; b < 4; ++b)
            std::cout << "  " << juce::String (TarnwickAudioProcessor::bandNames[b]).paddedRight (' ', 9)
                      << juce::String (r.maxReduction[(size_t) b], 1).paddedLeft (' ', 6) << " dB / "
                      << juce::String (r.blocks > 0 ? r.sumReduction[(size_t) b] / r.blocks : 0.0, 1) << " dB\n";
    }

    //==============================================================================
    RenderResult render (TarnwickAudioProcessor& p, const Audio& in, const Audio* key, const Options& o)
    {
        juce::AudioProcessor::BusesLayout layout;
        const auto set = [] (int n) { return n == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo(); };
        layout.inputBuses.add (set (in.buffer.getNumChannels()));
        layout.inputBuses.add (key != nullptr ? set (key->buffer.getNumChannels()) : juce::AudioChannelSet::disabled());
        layout.outputBuses.add (set (in.buffer.getNumChannels()));
        if (! p.setBusesLayout (layout))
            throw Failure { "the plug-in refused the channel layout" };

        p.setProcessingPrecision (o.useDouble ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision);
        p.setNonRealtime (true);
        p.setRateAndBufferSizeDetails (in.sampleRate, o.blockSize);
        p.prepareToPlay (in.sampleRate, o.blockSize);

        auto r = o.useDouble ? renderWith<double> (p, in, key, o) : renderWith<float> (p, in, key, o);
        p.releaseResources();
        return r;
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

        bool sidechainSetExplicitly = false;
        for (const auto& [id, value] : o.sets)
        {
            applySetting (p, id, value);
            sidechainSetExplicitly = sidechainSetExplicitly || id == "extSidechain";
        }

        if (hasSidechain && ! sidechainSetExplicitly)
            applySetting (p, "extSidechain", "on");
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
    int runFiles (const Options& o)
    {
        if (o.output.isEmpty())
            throw Failure { "no output file given (-o OUT.wav)", 2 };

        const auto outFile = resolve (o.output);

        // Nothing the tool writes may land on a file it reads, or on another file it writes: by
        // path and by identity, so links and ./ paths count as the file they lead to.
        std::vector<tarnwick_render::NamedFile> reads { { resolve (o.input), "the input" } };
        std::vector<tarnwick_render::NamedFile> writes { { outFile, "the output" } };
        if (o.sidechain.isNotEmpty()) reads.push_back ({ resolve (o.sidechain), "the sidechain file" });
        if (o.stateIn.isNotEmpty())   reads.push_back ({ resolve (o.stateIn), "the --state file" });
        if (o.plot.isNotEmpty())      writes.push_back ({ resolve (o.plot), "--plot" });
        if (o.stateOut.isNotEmpty())  writes.push_back ({ resolve (o.stateOut), "--save-state" });
        if (auto clash = tarnwick_render::findClash (reads, writes))
            throw Failure { *clash };

        juce::AudioFormatManager formats;
        formats.registerBasicFormats();

        const auto in = readAudio (formats, o.input, "input");
        std::optional<Audio> key;
        if (o.sidechain.isNotEmpty())
        {
            key = readAudio (formats, o.sidechain, "sidechain");
            if (key->sampleRate != in.sampleRate)
                throw Failure { "the sidechain runs at " + juce::String (key->sampleRate) + " Hz but the input at "
                                + juce::String (in.sampleRate) + " Hz" };
        }

        TarnwickAudioProcessor p;
        configure (p, o, key.has_value());

        const auto result = render (p, in, key ? &*key : nullptr, o);
        writeWav (outFile, result.output, in.sampleRate, o.bits);
        std::cout << "wrote " << outFile.getFullPathName() << "\n";

        if (o.plot.isNotEmpty())
        {
            writePlot (resolve (o.plot), result.trace);
            std::cout << "wrote " << resolve (o.plot).getFullPathName() << "\n";
        }

        if (o.stateOut.isNotEmpty())
            saveState (p, o.stateOut);

        printSummary (result, in);
        return 0;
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

        Audio in;
        in.sampleRate = 48000.0;
        in.buffer = tarnwick_render::makeDemoPhrase (in.sampleRate);

        std::cout << "rendering the built-in demo: a 10-second phrase (kick, bass, hats, pad) through a setting\n"
                     "that works every band\n";

        TarnwickAudioProcessor p;
        Options demo = o;
        demo.sets.insert (demo.sets.begin(), { { "threshLow", "-20" }, { "threshLowMid", "-24" }, { "threshHighMid", "-30" },
                                               { "threshHigh", "-34" }, { "mode", "on" }, { "outputGain", "6" },
                                               { "mix", "90" }, { "lookaheadMs", "3" } });
        configure (p, demo, false);
        const auto result = render (p, in, nullptr, demo);

        writeWav (inFile, in.buffer, in.sampleRate, 32);
        writeWav (outFile, result.output, in.sampleRate, o.bits);
        writePlot (plotFile, result.trace);

        if (o.stateOut.isNotEmpty())
            saveState (p, o.stateOut);

        printSummary (result, in);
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

        return options.input.isEmpty() ? runDemo (options) : runFiles (options);
    }
    catch (const Failure& f)
    {
        std::cerr << toolName << ": error: " << f.message << "\n";
        return f.exitCode;
    }
}
