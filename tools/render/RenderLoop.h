#pragma once

// The render itself: the processor over a source, block by block, exactly as a host runs it (same
// preparation, the host's block size, either precision), the output handed on as it goes.

#include "CommandLine.h"
#include "Report.h"
#include "Sources.h"

#include "plugin/PluginProcessor.h"

namespace tarnwick_render
{
    /** Prepares the processor for the source (and key), renders, and releases it. The latency is
        trimmed on the way unless the options keep it, so the output lines up with the input. */
    RenderResult render (TarnwickAudioProcessor&, Source& in, Source* key, const Options&, const Sink&);

    /** The same, into an audio file of the format its name asks for. */
    RenderResult renderToFile (TarnwickAudioProcessor&, Source& in, Source* key, const Options&, const juce::File& target);
} // namespace tarnwick_render
