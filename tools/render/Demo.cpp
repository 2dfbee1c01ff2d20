/*
 * Runs the built-in demo. It makes a folder and synthesises a phrase at 48 kHz, then saves that
 * phrase as the demo's input. It renders the phrase through a freshly configured processor to the
 * demo's output, draws the plot and, if asked, saves the state. The demo's own setting goes ahead
 * of any --set values and is skipped when a preset or a state file is given. The full list of
 * files read and written is passed to checkNoClash before the first file is written.
 */
#include "Demo.h"

#include "DemoPhraseBuffer.h"
#include "RenderLoop.h"
#include "SafeFiles.h"
#include "Setting.h"

#include "plugin/ParameterTable.h"

#include <iostream>

namespace tarnwick_render
{
    namespace
    {
        /** The phrase itself, as a file to listen to beside the result. */
        void writePhrase (const juce::AudioBuffer<float>& phrase, double sampleRate, const juce::File& target)
        {
            auto copy = phraseSource (phrase, sampleRate);
            writeAudioFile (target, 32, sampleRate, copy.channels, [&copy] (const Sink& sink)
            {
                // 4096 interleaved frames a block, so the buffer holds 4096 times the channel
                // count floats.
                std::vector<float> frames (4096 * (size_t) copy.channels);
                // The loop ends when readFully returns 0; the last block may be shorter than 4096
                // frames.
                for (int n; (n = copy.readFully (frames.data(), 4096)) > 0;)
                    sink (frames.data(), n);
            });
        }

        /** The demo's own setting, unless a preset or a saved state says what to hear. */
        Options withDemoSetting (const Options& o)
        {
            Options demo = o;
            // Walking the demo setting backwards and inserting each entry at the front keeps its
            // order and puts it all ahead of the user's entries. For example, demo entries A, B
            // and a user's C give A, B, C.
            if (! o.hasPreset() && o.stateIn.isEmpty())
                for (auto it = std::rbegin (tarnwick_tools::demoSetting); it != std::rend (tarnwick_tools::demoSetting); ++it)
                    demo.sets.insert (demo.sets.begin(), { tarnwick::parameter (it->parameter).id, it->value });
            return demo;
        }
    } // namespace

    int runDemo (const Options& o)
    {
        const auto folder = resolve (o.output.isNotEmpty() ? o.output : juce::String ("tarnwick-demo"));
        if (folder.existsAsFile())
            throw RenderError { "the demo writes into a folder, but " + folder.getFullPathName() + " is a file" };
        // An existing folder counts as created, so the demo can be run into the same folder again.
        if (! folder.createDirectory())
            throw RenderError { "cannot create the folder " + folder.getFullPathName() };

        const auto inFile = folder.getChildFile ("demo-in.wav");
        const auto outFile = folder.getChildFile ("demo-out.wav");
        const auto plotFile = folder.getChildFile ("demo.png");

        std::vector<NamedFile> reads, writes { { inFile, "the demo's input" }, { outFile, "the demo's output" },
                                               { plotFile, "the demo's plot" } };
        if (o.stateIn.isNotEmpty())  reads.push_back ({ resolve (o.stateIn), "the --state file" });
        if (o.stateOut.isNotEmpty()) writes.push_back ({ resolve (o.stateOut), "--save-state" });
        checkNoClash (reads, writes);

        // The demo always runs at this rate, whatever the options say.
        const double fs = 48000.0;
        const auto phrase = tarnwick_tools::makeDemoPhraseBuffer (fs);
        writePhrase (phrase, fs, inFile);

        std::cout << "rendering the built-in demo: a 10-second phrase (kick, bass, hats, pad) through a setting\n"
                     "that works every band\n";

        TarnwickAudioProcessor p;
        const auto demo = withDemoSetting (o);
        configure (p, demo, false);

        // A new source over the same phrase, separate from the one writePhrase read to its end.
        auto in = phraseSource (phrase, fs);
        const auto result = renderToFile (p, in, nullptr, demo, outFile);
        writePlot (plotFile, result.trace);

        // Saved after the render, so the state is the processor's after the demo setting and any
        // user settings were applied.
        if (o.stateOut.isNotEmpty())
            writeState (p, resolve (o.stateOut));

        printSummary (result);
        std::cout << "\nthe demo is in " << folder.getFullPathName() << ":\n"
                  << "  " << inFile.getFileName() << "   the phrase as synthesised\n"
                  << "  " << outFile.getFileName() << "  the phrase through Tarnwick\n"
                  << "  " << plotFile.getFileName() << "      levels and gain reduction over time\n"
                  << "run it on your own file:  tarnwick-render your.wav -o your-out.wav --plot your.png\n";
        return 0;
    }
} // namespace tarnwick_render
