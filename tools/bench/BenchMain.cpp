// tarnwick-bench: what the plug-in costs a host, side by side with the open peers Debian packages.
//
// Every plug-in is loaded through JUCE's hosting (Tarnwick from its built VST3 bundle, the peers
// through LV2), fed the same deterministic 30-second music-like stereo signal in host-sized blocks,
// and timed per block. Figures are medians over whole passes; the worst single block is reported
// too, since a host's deadline is per block.

#include "DemoPhraseBuffer.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <stdexcept>

namespace
{
    using Clock = std::chrono::steady_clock;

    // One benchmark case; the defaults are the 48 kHz, 512-sample, float, mode B, no-sidechain, 5
    // ms lookahead case that the peers are compared against.
    struct Scenario
    {
        double sampleRate = 48000.0;
        int blockSize = 512;
        bool doublePrecision = false;
        bool modeB = true;
        bool sidechain = false;
        bool lookahead = true;
        juce::String placement = {};  // every band's stereo placement, when not Stereo

        juce::String name() const
        {
            // Builds the table's first column from the fields: the default case reads "48.0 kHz
            // 512  float   mode B  sc off  la 5ms", and a placement is appended only when one is
            // set.
            return juce::String (sampleRate / 1000.0, 1) + " kHz  " + juce::String (blockSize).paddedLeft (' ', 4) + "  "
                   + (doublePrecision ? "double" : "float ") + "  mode " + (modeB ? "B" : "A") + "  sc " + (sidechain ? "on " : "off")
                   + "  la " + (lookahead ? "5ms" : "off") + (placement.isNotEmpty() ? "  " + placement : juce::String());
        }
    };

    struct Result
    {
        double nsPerFrame = 0.0;     // median over passes
        double realtime = 0.0;       // seconds of audio per second of processing
        double worstBlockUs = 0.0;   // the slowest block position, each position at its best pass
        double rawWorstBlockUs = 0.0;  // the slowest single block measured at all, preemption included
        // The middle entry of the sorted per-position best times, so it shares a basis with
        // worstBlockUs and the ratio printed between them.
        double medianBlockUs = 0.0;
    };

    /** The test signal: the demo phrase's material over 30 s, at about -13 dBFS RMS. */
    juce::AudioBuffer<float> makeSignal (double fs, double seconds)
    {
        // Both channels are read below, so this relies on the phrase buffer being two-channel.
        auto b = tarnwick_tools::makeDemoPhraseBuffer (fs, seconds);
        double sum = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                sum += (double) b.getSample (ch, i) * b.getSample (ch, i);
        // RMS over both channels together: the summed squares are divided by twice the sample
        // count.
        const double rms = std::sqrt (sum / (2.0 * b.getNumSamples()));
        // Scales so the RMS lands at 10^(-13/20), about 0.224; for example, an RMS of 0.35 gives a
        // gain of about 0.64.
        b.applyGain ((float) (std::pow (10.0, -13.0 / 20.0) / rms));
        return b;
    }

    /** A hosted parameter by the plug-in's own parameter ID. JUCE's VST3 wrapper publishes each
        parameter under a number made from that ID (its hash, kept positive); other formats show
        the ID itself. Display names are for people and may change; IDs are what sessions keep. */
    juce::AudioProcessorParameter* findParameter (juce::AudioPluginInstance& p, const juce::String& id)
    {
        // The hash is cast to unsigned and its top bit cleared, so the text is a non-negative
        // decimal number, matching how the VST3 side lists the ID.
        const auto vst3Id = juce::String ((juce::uint32) id.hashCode() & 0x7fffffffu);
        // Only hosted parameters carry an ID; the first match on either the plain ID or its VST3
        // number wins.
        for (auto* q : p.getParameters())
            if (auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (q))
                if (hosted->getParameterID() == id || hosted->getParameterID() == vst3Id)
                    return q;
        return nullptr;
    }

    /** Sets a parameter to a value given as the plug-in's own text; a missing parameter is an error
        (a renamed ID would otherwise leave the benchmark measuring some other setting). */
    void setByText (juce::AudioPluginInstance& p, const juce::String& id, const juce::String& text)
    {
        auto* q = findParameter (p, id);
        if (q == nullptr)
            throw std::runtime_error ("the plug-in has no parameter " + id.toStdString());
        // The text goes through the plug-in's own parser, so units and names are the plug-in's,
        // not normalised 0..1 values.
        q->setValueNotifyingHost (q->getValueForText (text));
    }

    template <typename T>
    Result run (juce::AudioPluginInstance& plugin, const juce::AudioBuffer<float>& signal, const Scenario& s, int passes)
    {
        const int mainChannels = 2;
        // With the sidechain bus enabled there are four inputs and two outputs, so the buffer has
        // four channels; without it there are two.
        const int totalChannels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
        juce::AudioBuffer<T> block (totalChannels, s.blockSize);
        juce::MidiBuffer midi;

        // Per block position, the fastest of the passes: a block the scheduler interrupted in one
        // pass is measured clean in another, while a block that is costly by itself (an analysis
        // hop) is costly in every pass.
        std::vector<double> passTimes;
        std::vector<double> bestBlockTimes;
        double rawWorst = 0.0;

        // The passes are also what the median in the results is taken over; parseOptions keeps
        // this at one or more, which the median index below needs.
        for (int pass = 0; pass < passes; ++pass)
        {
            // Releasing and preparing again before each pass makes every pass begin from a fresh
            // prepare rather than the state the previous pass left.
            plugin.releaseResources();
            plugin.prepareToPlay (s.sampleRate, s.blockSize);
            double total = 0.0;
            size_t blockIndex = 0;

            // Only whole blocks are played, so a trailing part block is dropped: 30 s at 48 kHz
            // with 2048-sample blocks plays 703 blocks, 1,439,744 frames.
            for (int start = 0; start + s.blockSize <= signal.getNumSamples(); start += s.blockSize)
            {
                // The buffer is refilled before every call because processBlock works in place and
                // overwrites the previous block's input.
                for (int ch = 0; ch < totalChannels; ++ch)
                {
                    // The sidechain gets the same music, a little later, as a stand-in key.
                    const int source = ch % mainChannels;
                    // A 480-sample delay on the sidechain channels (10 ms at 48 kHz); samples
                    // before the signal's start are filled with zero.
                    const int offset = ch >= mainChannels ? 480 : 0;
                    for (int i = 0; i < s.blockSize; ++i)
                    {
                        const int k = start + i - offset;
                        block.setSample (ch, i, k >= 0 ? (T) signal.getSample (source, k) : (T) 0);
                    }
                }

                // Only processBlock is timed; filling the buffer above stays outside the
                // measurement.
                const auto t0 = Clock::now();
                plugin.processBlock (block, midi);
                const double seconds = std::chrono::duration<double> (Clock::now() - t0).count();
                total += seconds;
                rawWorst = std::max (rawWorst, seconds);

                // The first pass creates one entry per block position; later passes keep the
                // smaller time at the same index, which relies on every pass playing the same
                // number of blocks.
                if (pass == 0)
                    bestBlockTimes.push_back (seconds);
                else
                    bestBlockTimes[blockIndex] = std::min (bestBlockTimes[blockIndex], seconds);
                ++blockIndex;
            }

            passTimes.push_back (total);
        }

        std::sort (passTimes.begin(), passTimes.end());
        // Sorting drops block positions, which is fine since only the largest and the middle
        // values are read.
        std::sort (bestBlockTimes.begin(), bestBlockTimes.end());
        // Matches the whole-block count of the loop above, so the trailing samples that were never
        // played are not counted as frames.
        const int frames = (signal.getNumSamples() / s.blockSize) * s.blockSize;
        // With three passes this is index 1, the middle; with an even count it is the upper of the
        // two middle values.
        const double median = passTimes[passTimes.size() / 2];

        Result r;
        // For example, a median pass of 0.72 s over 1,440,000 frames gives 500 ns per frame.
        r.nsPerFrame = median / frames * 1e9;
        // Audio seconds divided by processing seconds: with the same numbers, 30 s / 0.72 s is
        // about 41.7 times realtime.
        r.realtime = (frames / s.sampleRate) / median;
        r.rawWorstBlockUs = rawWorst * 1e6;
        // The largest sorted entry, which is the slowest block position after each position has
        // taken its best pass.
        r.worstBlockUs = bestBlockTimes.empty() ? 0.0 : bestBlockTimes.back() * 1e6;
        r.medianBlockUs = bestBlockTimes.empty() ? 0.0 : bestBlockTimes[bestBlockTimes.size() / 2] * 1e6;
        return r;
    }

    //==============================================================================
    struct Peer
    {
        juce::String name;
        juce::String uri;
        std::vector<std::pair<juce::String, juce::String>> settings;  // display name -> value text
    };

    std::vector<Peer> peers()
    {
        return {
            { "LSP mb_compressor_stereo", "http://lsp-plug.in/plugins/lv2/mb_compressor_stereo", {} },
            { "Calf Multiband Compressor", "http://calf.sourceforge.net/plugins/MultibandCompressor", {} },
            { "ZaMultiCompX2", "urn:zamaudio:ZaMultiCompX2", {} },
        };
    }

    std::unique_ptr<juce::AudioPluginInstance> loadLv2 (juce::AudioPluginFormatManager& manager, const juce::String& uri,
                                                        double fs, int block, juce::String& error)
    {
        // Only the format named "LV2" is asked, and the URI is passed where a file path would go;
        // the first description found is instantiated.
        for (int f = 0; f < manager.getNumFormats(); ++f)
        {
            auto* format = manager.getFormat (f);
            if (format->getName() != "LV2")
                continue;
            juce::OwnedArray<juce::PluginDescription> found;
            format->findAllTypesForFile (found, uri);
            if (! found.isEmpty())
                return manager.createPluginInstance (*found[0], fs, block, error);
        }
        // Reached when no LV2 format is registered or none of them knows the URI.
        error = "not installed";
        return nullptr;
    }

    /** Puts a peer into a setting comparable with ours: four bands, compressing, 5 ms lookahead where
        it has one. Parameter names differ per plug-in, so each is matched loosely. */
    void configurePeer (juce::AudioPluginInstance& p, const juce::String& peerName)
    {
        // Sets every parameter whose display name contains the text, not only the first, to a
        // normalised 0..1 value.
        auto setNormalised = [&p] (const juce::String& contains, float v)
        {
            for (auto* q : p.getParameters())
                if (q->getName (200).containsIgnoreCase (contains))
                    q->setValueNotifyingHost (v);
        };

        // LSP takes values as its own text, so these are in the plug-in's units rather than
        // normalised.
        if (peerName.startsWith ("LSP"))
        {
            // Classic mode, four bands, lookahead 5 ms, threshold -20 dB, ratio 4:1.
            for (auto* q : p.getParameters())
            {
                const auto n = q->getName (200).toLowerCase();
                if (n.contains ("lookahead")) q->setValueNotifyingHost (q->getValueForText ("5"));
                else if (n.contains ("threshold") || n.startsWith ("al")) q->setValueNotifyingHost (q->getValueForText ("-20"));
                else if (n.contains ("ratio")) q->setValueNotifyingHost (q->getValueForText ("4"));
            }
        }
        else if (peerName.startsWith ("Calf"))
        {
            setNormalised ("threshold", 0.2f);
            setNormalised ("ratio", 0.3f);
        }
        else
        {
            setNormalised ("threshold", 0.3f);
            setNormalised ("ratio", 0.3f);
        }
    }

    void configureTarnwick (juce::AudioPluginInstance& p, const Scenario& s)
    {
        using namespace tarnwick;
        // Goes through setByText, so a parameter the plug-in lacks stops the run with an exception
        // instead of silently changing nothing.
        const auto set = [&p] (param::Index i, const juce::String& text) { setByText (p, parameter (i).id, text); };
        // One entry per band index, so this relies on numBands being at most four.
        const char* thresholds[] = { "-30", "-32", "-34", "-36" };
        for (int b = 0; b < numBands; ++b)
            set (param::ofBand (param::threshLow, b), thresholds[b]);
        set (param::mode, s.modeB ? "On" : "Off");
        set (param::extSidechain, s.sidechain ? "On" : "Off");
        set (param::lookahead, s.lookahead ? "On" : "Off");
        set (param::lookaheadMs, "5");
        if (s.placement.isNotEmpty())
            for (int b = 0; b < numBands; ++b)
            {
                set (param::stereoOf (b), s.placement);
                // The parameter must exist by this point, because set would already have thrown;
                // the text read back must equal the requested name, otherwise the run stops.
                if (findParameter (p, parameter (param::stereoOf (b)).id)->getCurrentValueAsText() != s.placement)
                    throw std::runtime_error (("no placement named " + s.placement).toStdString());
            }
    }
    struct Options
    {
        bool full = false, withPeers = true, help = false;
        // onlyBlock of zero or less means no block-size filter.
        int passes = 3, onlyBlock = 0;
        double seconds = 30.0;
        juce::String vst3 = TARNWICK_VST3_BUNDLE;
        juce::String placement;  // --placement NAME: every band in it (Mid, Side, Left, Right)
    };

    Options parseOptions (const juce::StringArray& args)
    {
        Options o;
        o.help = args.contains ("--help") || args.contains ("-h");
        o.full = args.contains ("--full");
        o.withPeers = ! args.contains ("--no-peers");
        // Stopping one short of the end means a value flag given as the last argument is ignored
        // and keeps its default.
        for (int i = 0; i + 1 < args.size(); ++i)
        {
            // Fewer than one pass would leave no pass time for the median, so the value is clamped
            // to at least 1; seconds is likewise clamped to at least 1.
            if (args[i] == "--passes") o.passes = juce::jmax (1, args[i + 1].getIntValue());
            if (args[i] == "--seconds") o.seconds = juce::jmax (1.0, args[i + 1].getDoubleValue());
            if (args[i] == "--vst3") o.vst3 = args[i + 1];
            if (args[i] == "--block") o.onlyBlock = args[i + 1].getIntValue();
            if (args[i] == "--placement") o.placement = args[i + 1];
        }
        return o;
    }

    /** The key scenarios at 48 kHz, or with --full every combination; --block keeps one size. */
    std::vector<Scenario> scenariosFor (const Options& o)
    {
        std::vector<Scenario> scenarios;
        if (o.full)
        {
            // Three rates × four block sizes × precision × mode × sidechain × lookahead gives 192
            // scenarios.
            for (double fs : { 44100.0, 48000.0, 96000.0 })
                for (int block : { 32, 64, 512, 2048 })
                    for (bool dbl : { false, true })
                        for (bool modeB : { false, true })
                            for (bool sc : { false, true })
                                for (bool la : { false, true })
                                    scenarios.push_back ({ fs, block, dbl, modeB, sc, la });
        }
        else
        {
            // The reference case at every block size, then one variation at a time from it at 512
            // samples: 10 scenarios in all.
            for (int block : { 32, 64, 512, 2048 })
                scenarios.push_back ({ 48000.0, block, false, true, false, true });
            scenarios.push_back ({ 48000.0, 512, false, false, false, true });
            scenarios.push_back ({ 48000.0, 512, true, true, false, true });
            scenarios.push_back ({ 48000.0, 512, false, true, true, true });
            scenarios.push_back ({ 48000.0, 512, false, true, false, false });
            scenarios.push_back ({ 44100.0, 512, false, true, false, true });
            scenarios.push_back ({ 96000.0, 512, false, true, false, true });
        }

        // Scenarios are removed, not added, so --block 512 leaves 7 of the default ten, and a size
        // that appears in neither list leaves none.
        if (o.onlyBlock > 0)
            scenarios.erase (std::remove_if (scenarios.begin(), scenarios.end(),
                                             [&o] (const Scenario& s) { return s.blockSize != o.onlyBlock; }),
                             scenarios.end());
        return scenarios;
    }

    /** The test signal at each rate, made once. */
    class Signals
    {
    public:
        explicit Signals (double secondsIn) : seconds (secondsIn) {}

        const juce::AudioBuffer<float>& at (double fs)
        {
            // Buffers are matched by length: makeDemoPhrase rounds seconds × rate while this
            // truncates it, so a difference of one sample is allowed.
            for (auto& s : store)
                if (std::abs (s->getNumSamples() - (int) (seconds * fs)) <= 1)
                    return *s;
            // Each buffer is held through a unique_ptr, so references returned earlier stay valid
            // when the vector grows.
            store.push_back (std::make_unique<juce::AudioBuffer<float>> (makeSignal (fs, seconds)));
            return *store.back();
        }

    private:
        double seconds;
        std::vector<std::unique_ptr<juce::AudioBuffer<float>>> store;
    };

    void printRow (const Scenario& s, const Result& r)
    {
        // The "x" column is worst block over median block; the floor of 1e-9 keeps it finite when
        // the median is zero.
        std::cout << s.name().paddedRight (' ', 52) << juce::String (r.nsPerFrame, 1).paddedLeft (' ', 9)
                  << juce::String (r.realtime, 1).paddedLeft (' ', 12) << (juce::String (r.medianBlockUs, 1) + " us").paddedLeft (' ', 15)
                  << (juce::String (r.worstBlockUs, 1) + " us").paddedLeft (' ', 15)
                  << ("(" + juce::String (r.worstBlockUs / juce::jmax (1e-9, r.medianBlockUs), 1) + "x)").paddedLeft (' ', 8)
                  << (juce::String (r.rawWorstBlockUs, 1) + " us").paddedLeft (' ', 23) << "\n";
    }

    /** Tarnwick in every scenario; returns ns/frame by block size for the 48 kHz, float, mode B,
        5 ms, no-sidechain scenarios (the peers' comparison). Throws on a failure. */
    std::map<int, double> runTarnwick (juce::AudioPluginFormatManager& manager, const juce::PluginDescription& ours,
                                       const std::vector<Scenario>& scenarios, Signals& signals, int passes)
    {
        std::map<int, double> oursAt48k;

        for (const auto& s : scenarios)
        {
            juce::String error;
            // A new instance for every scenario, so no setting or state carries over from the one
            // before.
            auto plugin = manager.createPluginInstance (ours, s.sampleRate, s.blockSize, error);
            if (plugin == nullptr)
                throw std::runtime_error (error.toStdString());

            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::stereo());
            // The second input bus is the sidechain; when it is disabled, run sees only two input
            // channels and writes no key.
            layout.inputBuses.add (s.sidechain ? juce::AudioChannelSet::stereo() : juce::AudioChannelSet::disabled());
            layout.outputBuses.add (juce::AudioChannelSet::stereo());
            plugin->setBusesLayout (layout);
            // Must match the run<T> chosen below, because the double path hands the plug-in an
            // AudioBuffer<double>.
            plugin->setProcessingPrecision (s.doublePrecision ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision);
            configureTarnwick (*plugin, s);

            const auto r = s.doublePrecision ? run<double> (*plugin, signals.at (s.sampleRate), s, passes)
                                             : run<float> (*plugin, signals.at (s.sampleRate), s, passes);
            plugin->releaseResources();
            printRow (s, r);

            // Only the reference configuration is kept, so each block size has at most one entry;
            // placement is not checked, so --placement affects these figures as well.
            if (s.sampleRate == 48000.0 && ! s.doublePrecision && s.modeB && ! s.sidechain && s.lookahead)
                oursAt48k[s.blockSize] = r.nsPerFrame;
        }

        return oursAt48k;
    }

    /** The open peers at 64 and 512 samples, with Tarnwick's ratio to each. */
    void runPeers (juce::AudioPluginFormatManager& manager, const std::map<int, double>& oursAt48k, const Options& o, Signals& signals)
    {
        std::cout << "\nPeers through JUCE's LV2 hosting, 48 kHz stereo, float, same signal; ratio = Tarnwick (mode B, 5 ms) / peer\n";
        for (const auto& peer : peers())
        {
            for (int block : { 64, 512 })
            {
                // Only the block sizes 64 and 512 are measured, and only when --block names no
                // other size.
                if (o.onlyBlock > 0 && block != o.onlyBlock)
                    continue;

                juce::String error;
                auto plugin = loadLv2 (manager, peer.uri, 48000.0, block, error);
                if (plugin == nullptr)
                {
                    std::cout << "  " << peer.name << ": skipped (" << error << ")\n";
                    // Leaves this peer's block loop, so its remaining sizes are skipped as well,
                    // and the next peer is tried.
                    break;
                }
                configurePeer (*plugin, peer.name);
                // run reads only the rate and block size from this scenario; the rest of it only
                // fills the struct.
                Scenario s { 48000.0, block, false, true, false, true };
                const auto r = run<float> (*plugin, signals.at (48000.0), s, o.passes);
                plugin->releaseResources();

                std::cout << "  " << (peer.name + " @ " + juce::String (block)).paddedRight (' ', 40)
                          << juce::String (r.nsPerFrame, 1).paddedLeft (' ', 9) << " ns/frame";
                // The ratio is shown only when Tarnwick was measured at this block size: above
                // one, Tarnwick costs more per frame than the peer.
                if (const auto ours = oursAt48k.find (block); ours != oursAt48k.end())
                    std::cout << "   ratio " << juce::String (ours->second / r.nsPerFrame, 3);
                std::cout << "   worst block " << juce::String (r.worstBlockUs, 1) << " us ("
                          << juce::String (r.worstBlockUs / juce::jmax (1e-9, r.medianBlockUs), 1) << "x median)\n";
            }
        }
    }
} // namespace

int main (int argc, char* argv[])
{
    // Kept alive for the whole of main, so JUCE is set up before any format manager or plug-in is
    // created and stays up until after they are destroyed.
    juce::ScopedJuceInitialiser_GUI juceInit;
    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (argv[i]);

    const auto options = parseOptions (args);
    if (options.help)
    {
        std::cout << "usage: tarnwick-bench [--full] [--block N] [--passes N] [--seconds S] [--no-peers] [--vst3 PATH]\n"
                     "                      [--placement Mid|Side|Left|Right]\n"
                     "  default: the key scenarios at 48 kHz; --full: every rate, block size, precision, mode,\n"
                     "  sidechain and lookahead combination; --block N: only the scenarios with N-sample blocks;\n"
                     "  --placement: every band in that stereo placement\n";
        return 0;
    }

    juce::AudioPluginFormatManager manager;
    // Added first, so it is format 0, the one the bundle lookup below relies on.
    manager.addFormat (new juce::VST3PluginFormat());
    manager.addFormat (new juce::LV2PluginFormat());

    juce::OwnedArray<juce::PluginDescription> ours;
    // The bundle path is resolved against the working directory, so a relative --vst3 path is
    // taken from where the tool is started.
    manager.getFormat (0)->findAllTypesForFile (ours, juce::File::getCurrentWorkingDirectory().getChildFile (options.vst3).getFullPathName());
    if (ours.isEmpty())
    {
        std::cerr << "tarnwick-bench: error: no Tarnwick.vst3 at " << options.vst3 << "\n";
        return 1;
    }

    std::cout << "Tarnwick through JUCE's VST3 hosting, " << options.seconds << " s of music-like stereo at -13 dBFS RMS, "
              << options.passes << " passes (median)\n\n";
    std::cout << "Blocks: each block position at its fastest pass (so preemption by other processes drops out);\n"
                 "'worst' is the slowest such position, 'raw' the slowest block measured at all.\n\n";
    std::cout << "scenario                                             ns/frame   x realtime   median block    worst block              raw worst\n";

    Signals signals (options.seconds);

    try
    {
        auto scenarios = scenariosFor (options);
        // The same placement goes into every scenario; an empty one leaves all bands as they are.
        for (auto& s : scenarios)
            s.placement = options.placement;
        // The table is printed row by row during this call, and its return value is needed only by
        // the peer comparison.
        const auto oursAt48k = runTarnwick (manager, *ours[0], scenarios, signals, options.passes);

        if (options.withPeers)
            runPeers (manager, oursAt48k, options, signals);
    }
    catch (const std::exception& e)
    {
        std::cerr << "tarnwick-bench: error: " << e.what() << "\n";
        return 1;
    }

    return 0;
}
