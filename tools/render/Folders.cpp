/*
 * Renders many inputs into one folder by running this same executable once per input as a child
 * process. Each child gets the shared options as arguments plus its own --report path. A pool of
 * threads pulls input indices from a shared atomic counter, runs each child to completion and
 * reads its JSON report back with RunReport::fromJson. One line per file is printed under a mutex.
 * Reports go into a temporary folder that is deleted once every worker has joined, and the exit
 * status is 1 when any file failed.
 */
#include "Folders.h"

#include <atomic>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

namespace tarnwick_render
{
    juce::String RunReport::toJson() const
    {
        // Released into a var, which then holds the object.
        auto object = std::make_unique<juce::DynamicObject>();
        object->setProperty ("ok", ok);
        object->setProperty ("message", message);
        object->setProperty ("exitCode", exitCode);
        // true writes the whole report on one line.
        return juce::JSON::toString (juce::var (object.release()), true);
    }

    RunReport RunReport::fromJson (const juce::String& text)
    {
        const auto parsed = juce::JSON::parse (text);
        RunReport r;
        // A missing, empty or non-JSON report reads as a failure with exit status 1.
        if (! parsed.isObject())
            return { false, "no report from the render", 1 };
        // Missing fields fall back to failure and status 1, so only an explicit "ok": true counts
        // as success.
        r.ok = (bool) parsed.getProperty ("ok", false);
        r.message = parsed.getProperty ("message", juce::String()).toString();
        r.exitCode = (int) parsed.getProperty ("exitCode", 1);
        return r;
    }

    namespace
    {
        /** What every file's run shares: the setting and the render options, paths made absolute. */
        juce::StringArray sharedArguments (const Options& o)
        {
            // Paths are made absolute here, so each child names the same files however its own
            // arguments are resolved.
            juce::StringArray shared;
            if (o.sidechain.isNotEmpty()) shared.addArray ({ "--sidechain", resolve (o.sidechain).getFullPathName() });
            if (o.stateIn.isNotEmpty())   shared.addArray ({ "--state", resolve (o.stateIn).getFullPathName() });
            // The preset travels by name and is looked up again in each child.
            if (o.hasPreset())            shared.addArray ({ "--preset", o.presetName() });
            for (const auto& [id, value] : o.sets)
                shared.addArray ({ "--set", id + "=" + value });
            // --block is always passed, even at its default.
            shared.addArray ({ "--block", juce::String (o.blockSize) });
            if (o.useDouble)   shared.add ("--double");
            if (o.keepLatency) shared.add ("--keep-latency");
            // A bits value of 0 is left out, so each child uses its format's default.
            if (o.bits != 0)   shared.addArray ({ "--bits", juce::String (o.bits) });
            return shared;
        }

        /** Runs the tool on one file and reads back its report. */
        RunReport renderOne (const juce::StringArray& command, const juce::File& report)
        {
            juce::ChildProcess child;
            if (! child.start (command, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
                return { false, "could not start " + command[0], 1 };

            // Drained even though unused, since a child whose output pipe fills would stall.
            child.readAllProcessOutput();  // the run's own account, not needed here
            // -1 waits with no time limit.
            child.waitForProcessToFinish (-1);

            // No report means the child ended before writing one, so its exit code is the only
            // clue given.
            if (! report.existsAsFile())
                return { false, "the render ended without a report (exit status " + juce::String ((int) child.getExitCode()) + ")", 1 };
            return RunReport::fromJson (report.loadFileAsString());
        }
    } // namespace

    int runFolder (const Options& o)
    {
        const auto folder = resolve (o.output);
        if (folder.existsAsFile())
            throw RenderError { "several inputs go into a folder, but " + folder.getFullPathName() + " is a file", 2 };
        if (! folder.createDirectory())
            throw RenderError { "cannot create the folder " + folder.getFullPathName() };
        if (o.plot.isNotEmpty() || o.stateOut.isNotEmpty())
            throw RenderError { "--plot and --save-state take a single input file", 2 };

        const auto shared = sharedArguments (o);
        const auto self = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getFullPathName();
        // createTempFile gives a name not yet taken, which is then made into a folder.
        const auto reports = juce::File::createTempFile ("tarnwick-reports");
        if (! reports.createDirectory())
            throw RenderError { "cannot create a folder in " + reports.getParentDirectory().getFullPathName() };

        const int count = o.inputs.size();
        std::atomic<int> next { 0 }, failed { 0 };
        std::mutex printing;

        // Two inputs of the same name from different folders would both land on one file.
        std::map<juce::String, int> firstWithName;
        // emplace keeps the first index for each file name, because later duplicates do not
        // replace it. If inputs 0 and 2 are a/x.wav and b/x.wav, x.wav maps to 0, and input 2
        // fails with a message naming a/x.wav.
        for (int i = 0; i < count; ++i)
            firstWithName.emplace (resolve (o.inputs[i]).getFileName(), i);

        auto worker = [&]
        {
            // next++ is atomic, so each index goes to exactly one worker. A worker stops once it
            // draws an index past the end.
            for (int i = next++; i < count; i = next++)
            {
                const auto input = resolve (o.inputs[i]);
                const auto output = folder.getChildFile (input.getFileName());
                const auto report = reports.getChildFile (juce::String (i) + ".json");

                RunReport outcome;
                if (firstWithName[input.getFileName()] != i)
                    outcome = { false, "another input, " + o.inputs[firstWithName[input.getFileName()]] + ", also goes to " + output.getFullPathName(), 1 };
                else
                {
                    juce::StringArray command { self, input.getFullPathName(), "-o", output.getFullPathName(), "--report", report.getFullPathName() };
                    command.addArray (shared);
                    outcome = renderOne (command, report);
                }

                // The lock covers both printing and counting failures, so lines from different
                // workers do not interleave.
                const std::lock_guard<std::mutex> lock (printing);
                if (outcome.ok)
                    std::cout << "ok      " << o.inputs[i] << " -> " << output.getFullPathName() << "\n";
                else
                {
                    ++failed;
                    std::cout << "FAILED  " << o.inputs[i] << ": " << outcome.message << "\n";
                }
                std::cout << std::flush;
            }
        };

        std::vector<std::thread> workers;
        // There are never more workers than inputs.
        for (int j = 0; j < std::min (o.jobs, count); ++j)
            workers.emplace_back (worker);
        for (auto& w : workers)
            w.join();

        // Deleted only after every join, when no child can still be writing a report.
        reports.deleteRecursively();
        std::cout << "rendered " << (count - failed.load()) << " of " << count << " files into "
                  << folder.getFullPathName() << (failed.load() > 0 ? "; " + juce::String (failed.load()) + " failed" : juce::String())
                  << "\n";
        return failed.load() > 0 ? 1 : 0;
    }
} // namespace tarnwick_render
