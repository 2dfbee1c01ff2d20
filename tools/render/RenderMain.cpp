// tarnwick-render: runs Tarnwick over audio files exactly as a host would (same preparation, the
// host's block size, either precision) and reports what the compressor did.

#include "CommandLine.h"
#include "Demo.h"
#include "Folders.h"
#include "RenderLoop.h"
#include "SafeFiles.h"
#include "Setting.h"

#include <csignal>
#include <iostream>

using namespace tarnwick_render;

namespace
{
    /** One input file to one output file, with the plot and the state if asked for. */
    int runFile (const Options& o, const juce::String& input)
    {
        if (o.output.isEmpty())
            throw RenderError { "no output file given (-o OUT.wav)", 2 };

        const auto outFile = resolve (o.output);

        // Nothing the tool writes may land on a file it reads, or on another file it writes: by
        // path and by identity, so links and ./ paths count as the file they lead to.
        std::vector<NamedFile> reads { { resolve (input), "the input" } };
        std::vector<NamedFile> writes { { outFile, "the output" } };
        if (o.sidechain.isNotEmpty()) reads.push_back ({ resolve (o.sidechain), "the sidechain file" });
        if (o.stateIn.isNotEmpty())   reads.push_back ({ resolve (o.stateIn), "the --state file" });
        if (o.plot.isNotEmpty())      writes.push_back ({ resolve (o.plot), "--plot" });
        if (o.stateOut.isNotEmpty())  writes.push_back ({ resolve (o.stateOut), "--save-state" });
        checkNoClash (reads, writes);

        auto inFile = openAudio (input, "input");
        auto in = sourceFor (*inFile, input);

        std::unique_ptr<AudioInput> keyFile;
        std::optional<Source> key;
        if (o.sidechain.isNotEmpty())
        {
            keyFile = openAudio (o.sidechain, "sidechain");
            if (keyFile->getSampleRate() != in.sampleRate)
                throw RenderError { "the sidechain runs at " + juce::String (keyFile->getSampleRate()) + " Hz but the input at "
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
            writeState (p, resolve (o.stateOut));

        printSummary (result);
        return 0;
    }

    /** What the command line asks for, start to finish. */
    int run (const Options& options)
    {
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

            const auto own = UserPresets (UserPresets::Folders::ofUser(), UserPresets::Format::vst3).list();
            if (! own.empty())
            {
                std::cout << "\nYour presets:\n";
                for (const auto& entry : own)
                    std::cout << entry.name << "\n";
            }
            return 0;
        }

        if (options.listParameters)
        {
            std::cout << "ID | name | range | step | default\n";
            for (const auto& line : parameterTableLines())
                std::cout << line << "\n";
            return 0;
        }

        if (options.inputs.isEmpty())
            return runDemo (options);

        // Into a folder: several inputs, or an output that is a folder or ends in a slash.
        const auto out = options.output;
        if (options.inputs.size() > 1 || out.endsWithChar ('/') || (out.isNotEmpty() && resolve (out).isDirectory()))
        {
            if (out.isEmpty())
                throw RenderError { "no output folder given (-o FOLDER/)", 2 };
            return runFolder (options);
        }

        return runFile (options, options.inputs[0]);
    }

    /** The outcome as --report asks: written safely, like every file the tool writes. */
    void writeReport (const juce::String& path, const RunReport& report)
    {
        if (path.isEmpty())
            return;
        try
        {
            const auto text = report.toJson();
            writeStreamSafely (resolve (path), [&text] (std::unique_ptr<juce::OutputStream> s) { return s->writeText (text, false, false, nullptr); });
        }
        catch (const RenderError& e)
        {
            std::cerr << toolName << ": error: " << e.message << "\n";
        }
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

    // Read first, so that even a command line the tool cannot follow is reported where asked.
    juce::String reportPath;
    if (const int at = args.indexOf ("--report"); at >= 0 && at + 1 < args.size())
        reportPath = args[at + 1];

    RunReport report;
    try
    {
        const auto options = parseArguments (args);
        report.exitCode = run (options);
        report.ok = report.exitCode == 0;
    }
    catch (const RenderError& e)
    {
        report = { false, e.message, e.exitCode };
    }
    catch (const std::bad_alloc&)
    {
        report = { false, "out of memory", 1 };
    }
    catch (const std::exception& e)
    {
        report = { false, e.what(), 1 };
    }

    if (! report.ok && report.message.isNotEmpty())
        std::cerr << toolName << ": error: " << report.message << "\n";
    writeReport (reportPath, report);
    return report.exitCode;
}
