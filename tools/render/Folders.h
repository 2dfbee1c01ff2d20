#pragma once

// Many files into a folder: each file is one run of this tool in a process of its own (the same
// command a user could give for that file), several at a time, so one bad file is reported and the
// others still render. Each run hands back its outcome as a report, not as text to be scraped.

#include "CommandLine.h"

namespace tarnwick_render
{
    /** How one run ended, as --report writes it and the folder run reads it back. */
    struct RunReport
    {
        bool ok = false;
        juce::String message;
        int exitCode = 1;

        juce::String toJson() const;
        static RunReport fromJson (const juce::String& text);
    };

    /** Renders every input into the output folder; the exit status is 1 if any file failed. */
    int runFolder (const Options&);
} // namespace tarnwick_render
