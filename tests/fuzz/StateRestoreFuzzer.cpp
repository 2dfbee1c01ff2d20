// Coverage-guided fuzzing of the state restore: any bytes a host or a stranger's preset can hand
// setStateInformation. Built with clang's libFuzzer, AddressSanitizer and UBSan; any crash, hang,
// sanitizer report or broken promise below aborts the run with the input that caused it.
//
// The same bytes are also pasted as text, as the window's paste reads a stranger's clipboard.
//
// The promises: a rejected block or text changes nothing at all; an accepted one leaves a state
// that saves and restores to itself.

#include "plugin/PluginProcessor.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    /** One instance for the whole run, as a host keeps one: each input starts from the state the
        previous one left, so sequences of restores are fuzzed too. JUCE is initialised once and
        never shut down; the process ends with the fuzzer. */
    TarnwickAudioProcessor& processor()
    {
        static TarnwickAudioProcessor* p = []
        {
            juce::initialiseJuce_GUI();
            return new TarnwickAudioProcessor();
        }();
        return *p;
    }

    juce::MemoryBlock save (TarnwickAudioProcessor& p)
    {
        juce::MemoryBlock block;
        p.getStateInformation (block);
        return block;
    }

    /** Says which promise broke and where the two blocks part, then stops the run. */
    [[noreturn]] void broken (const char* promise, const juce::MemoryBlock& expected, const juce::MemoryBlock& actual)
    {
        size_t at = 8;  // past the magic and the length: where the documents themselves part
        const auto* a = static_cast<const char*> (expected.getData());
        const auto* b = static_cast<const char*> (actual.getData());
        while (at < expected.getSize() && at < actual.getSize() && a[at] == b[at])
            ++at;

        const size_t from = at > 60 ? at - 60 : 0;
        auto excerpt = [from] (const juce::MemoryBlock& m)
        {
            const auto end = std::min (m.getSize(), from + 160);
            return std::string (static_cast<const char*> (m.getData()) + std::min (from, m.getSize()),
                                static_cast<const char*> (m.getData()) + end);
        };

        std::fprintf (stderr, "broken promise: %s\nthe blocks part at byte %zu:\n  expected ...%s\n  actual   ...%s\n",
                      promise, at, excerpt (expected).c_str(), excerpt (actual).c_str());
        std::abort();
    }
} // namespace

namespace
{
    /** One way settings arrive, with its promises: rejected changes nothing; accepted leaves a
        state that saves and restores to itself. */
    template <typename Arrive>
    void check (TarnwickAudioProcessor& p, const char* rejectedChanged, Arrive&& arrive)
    {
        const auto before = save (p);

        if (! arrive())
        {
            const auto now = save (p);
            if (now != before)
                broken (rejectedChanged, before, now);
            return;
        }

        const auto after = save (p);
        if (! p.restoreState (after.getData(), (int) after.getSize()))
            broken ("a state we saved was rejected", after, after);
        const auto again = save (p);
        if (again != after)
            broken ("save, restore, save did not give the same block", after, again);
    }
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    if (size > (size_t) std::numeric_limits<int>::max())
        return 0;

    auto& p = processor();

    // The bytes as a saved block (a host's session, a preset file) ...
    check (p, "a rejected block changed the state", [&] { return p.restoreState (data, (int) size); });

    // ... and as text pasted into the window (a stranger's settings on the clipboard).
    const auto text = juce::String::fromUTF8 (reinterpret_cast<const char*> (data), (int) size);
    check (p, "rejected pasted text changed the state", [&] { return p.pasteSettings (text).wasOk(); });

    return 0;
}
