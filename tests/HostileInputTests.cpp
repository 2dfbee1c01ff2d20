// What strangers and hostile hosts hand the processor: state blocks built to break XML readers,
// values no knob can make, preparation values no audio interface has, and a bypass that must not
// bring back audio from before it.

#include "PipelineRig.h"
#include "dsp/FourBandSplitter.h"

#include <chrono>
#include <limits>

using namespace tarnwick_test;

namespace
{
    // Builds `times` copies of `piece`, reserving the full length first; the cases use it for
    // 100,000 nested tags and a million elements.
    std::string repeated (const std::string& piece, size_t times)
    {
        std::string s;
        s.reserve (piece.size() * times);
        for (size_t i = 0; i < times; ++i)
            s += piece;
        return s;
    }

    // Each case starts with this declaration and root tag, so it looks like a real state document
    // until the hostile part begins.
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> ";
    const std::string rootOpen = "<TarnwickFullState activeSlot=\"B\" editorScale=\"1.5\">";

    /** Runs restoreState on a thread with a small stack, as some hosts' worker threads have. */
    struct SmallStackRestore final : juce::Thread
    {
        // A 256 KiB stack: a reader that recursed once per nested element would exhaust it on the
        // 100,000-deep case instead of returning false.
        SmallStackRestore (TarnwickAudioProcessor& p, const juce::MemoryBlock& b)
            : juce::Thread ("restore", 256 * 1024), processor (p), block (b) {}

        void run() override { accepted = processor.restoreState (block.getData(), (int) block.getSize()); }

        TarnwickAudioProcessor& processor;
        const juce::MemoryBlock& block;
        // Starts true, so a thread that never got to call restoreState fails the rejection check.
        std::atomic<bool> accepted { true };
    };
} // namespace

TEST (HostileState, BlocksBuiltToBreakTheXmlReaderAreRejectedAndChangeNothing)
{
    struct Case { const char* name; std::string xml; };
    // In the expansion case a is 10 characters and each later entity holds ten of the one before,
    // so &i; would expand to 10^9 characters; 50u << 20 is 52,428,800 digits. The comment and
    // CDATA cases are otherwise well formed, yet they must be rejected too.
    const Case cases[] = {
        { "self-referencing entity",
          declaration + "<!DOCTYPE TarnwickFullState [<!ENTITY a \"&a;\">]>" + rootOpen + "&a;</TarnwickFullState>" },
        { "exponential entity expansion",
          declaration + "<!DOCTYPE TarnwickFullState [<!ENTITY a \"aaaaaaaaaa\">"
              + "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
              + "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">"
              + "<!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\"><!ENTITY g \"&f;&f;&f;&f;&f;&f;&f;&f;&f;&f;\">"
              + "<!ENTITY h \"&g;&g;&g;&g;&g;&g;&g;&g;&g;&g;\"><!ENTITY i \"&h;&h;&h;&h;&h;&h;&h;&h;&h;&h;\">]>"
              + rootOpen + "<SlotA>&i;</SlotA></TarnwickFullState>" },
        { "100,000-deep nesting",
          declaration + rootOpen + "<SlotA>" + repeated ("<Parameters>", 100000) + repeated ("</Parameters>", 100000)
              + "</SlotA></TarnwickFullState>" },
        { "a 50 MB block",
          declaration + rootOpen + "<SlotA><Parameters><PARAM id=\"mix\" value=\"" + std::string (50u << 20, '5')
              + "\"/></Parameters></SlotA><SlotB><Parameters/></SlotB></TarnwickFullState>" },
        { "a million PARAM elements",
          declaration + rootOpen + "<SlotA><Parameters>" + repeated ("<PARAM id=\"mix\" value=\"5.0\"/>", 1000000)
              + "</Parameters></SlotA><SlotB><Parameters/></SlotB></TarnwickFullState>" },
        { "a comment", declaration + "<!-- hello -->" + rootOpen + "<SlotA><Parameters/></SlotA><SlotB><Parameters/></SlotB></TarnwickFullState>" },
        { "a CDATA section", declaration + rootOpen + "<SlotA><Parameters><![CDATA[x]]></Parameters></SlotA><SlotB><Parameters/></SlotB></TarnwickFullState>" },
        { "more closing tags than opening ones", declaration + rootOpen + "</SlotA></SlotA></TarnwickFullState>" },
    };

    TarnwickAudioProcessor p;
    setParam (p, "mix", 40.0f);
    setParam (p, "threshHigh", -12.0f);
    // Parameter values and saved bytes are both captured as the baseline that every case must
    // leave untouched.
    const auto before = allValues (p);
    const auto savedBefore = saveState (p);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto block = stateBlockAround (c.xml);
        SmallStackRestore restore (p, block);
        restore.startThread();
        // The 20 s limit turns a reader stuck in expansion or recursion into a failure instead of
        // a hung test.
        ASSERT_TRUE (restore.waitForThreadToExit (20000)) << "still reading after 20 s";
        EXPECT_FALSE (restore.accepted.load());
        EXPECT_EQ (allValues (p), before);
        EXPECT_EQ (saveState (p), savedBefore);
    }
}

TEST (HostileState, OurDocumentIsStillReadWhenAPersonReformatsIt)
{
    TarnwickAudioProcessor source;
    setParam (source, "threshLowMid", -31.5f);
    // The value set before the switch and the one set after it must both survive the reformatting.
    source.switchToSlot (ABSlot::B);
    setParam (source, "mix", 55.0f);
    const auto saved = saveState (source);

    // Pretty-printed with line breaks and indentation, as a text editor or another tool may leave it.
    auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    const auto pretty = xml->toString();
    ASSERT_TRUE (pretty.contains ("\n"));

    TarnwickAudioProcessor p;
    const auto block = stateBlockAround (pretty.toStdString());
    ASSERT_TRUE (p.restoreState (block.getData(), (int) block.getSize()));
    // Restoring the reformatted text and saving again must give the original bytes, so the added
    // whitespace must not end up stored as content.
    EXPECT_EQ (saveState (p), saved);
}

TEST (HostileValues, NonFiniteCrossoversLeaveTheSplitterAsItWas)
{
    FourBandSplitter splitter;
    splitter.prepare (48000.0, 2);
    splitter.setCrossovers (100.0, 1000.0, 8000.0);
    // The targets and the first low-pass b0 after a finite set are the reference for each
    // non-finite set; EXPECT_EQ compares them exactly.
    const auto targets = splitter.getTargetLog2Freq();
    const auto lowPass = splitter.lowPass (0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& f : { std::array<double, 3> { nan, 1000.0, 8000.0 }, std::array<double, 3> { 100.0, inf, inf },
                           std::array<double, 3> { -inf, 1000.0, 8000.0 } })
    {
        splitter.setCrossovers (f[0], f[1], f[2]);
        EXPECT_EQ (splitter.getTargetLog2Freq(), targets);
        EXPECT_EQ (splitter.lowPass (0).b0, lowPass.b0);
    }
}

TEST (HostileValues, ANonFiniteParameterValueNeverReachesTheEngine)
{
    // Straight into each parameter object, as a host format without its own guard would put it:
    // the parameter then really holds NaN, and the engine must keep going on the last finite value.
    const double fs = 48000.0;
    Rig rig (fs);
    // At 48 kHz a 3 ms lookahead is 0.003 × 48000 = 144 samples, the figure checked after each
    // poisoned value.
    rig.set ("lookaheadMs", 3.0f);
    rig.prepare (256);
    const auto tone = sine (2, 256, 440.0, 0.5, fs);
    int checked = 0;

    for (auto* q : rig.processor.getParameters())
    {
        // Only ranged, non-switch parameters are poisoned; the final count expects 23 of them,
        // each hit with three values.
        auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (q);
        if (ranged == nullptr || ranged->getNumSteps() == 2)
            continue;  // switches only ever hold 0 or 1

        for (float poison : { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity() })
        {
            SCOPED_TRACE ((ranged->paramID + " = " + juce::String (poison)).toStdString());
            const float before = ranged->getValue();
            q->setValue (poison);
            // While the parameter holds the bad value, four blocks of a 0.5 sine must each peak
            // below 16.
            for (int k = 0; k < 4; ++k)
                EXPECT_LT (rig.run (tone).peak(), 16.0);
            // (The framework clamps an infinity to the end of the range, a legal 5 ms.)
            if (ranged->paramID != "lookaheadMs" || std::isnan (poison))
            {
                // Checked for every parameter and value except lookaheadMs given an infinity.
                EXPECT_EQ (rig.processor.currentLookaheadSamples (fs), 144);
            }
            // Putting back the finite value lets each parameter and poison start from the same
            // state.
            q->setValue (before);
            ++checked;
        }
    }

    EXPECT_EQ (checked, 23 * 3);
    runMessageLoopFor (60);
    // After the message loop has run, the latency reported to the host must still be 144, with
    // lookaheadMs back at 3 ms.
    EXPECT_EQ (rig.processor.getLatencySamples(), 144);
}

TEST (HostileValues, AnInfiniteOrNaNSampleLeavesTheMetersFiniteAndFalling)
{
    const double fs = 48000.0;
    for (double poison : { std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN() })
    {
        SCOPED_TRACE (poison);
        Rig rig (fs);
        rig.prepare (480);
        Signal in (2, 480);
        // One poisoned sample per channel at different positions (100 on channel 0, 7 on channel
        // 1), then a full second of silence so the meters have time to fall.
        in.at (0, 100) = in.at (1, 7) = poison;
        rig.run (in);
        rig.run (Signal (2, (int) fs));

        for (int side = 0; side < 2; ++side)
        {
            const float input = rig.processor.getMeters().inputLevelDb[(size_t) side].load();
            const float output = rig.processor.getMeters().outputLevelDb[(size_t) side].load();
            EXPECT_TRUE (std::isfinite (input));
            EXPECT_TRUE (std::isfinite (output));
            // From the +100 dB ceiling, a second of the 0.3 s release takes about 29 dB off.
            EXPECT_LT (input, 100.0f - 25.0f);
        }
        // The band gain reductions only have to be finite; no fall is required of them.
        for (int b = 0; b < 4; ++b)
            EXPECT_TRUE (std::isfinite (rig.processor.getMeters().bandGainReductionDb[(size_t) b].load()));
    }
}

TEST (HostileValues, AnyRateOrBlockSizeAHostPassesGivesFiniteOutputAndASaneLatency)
{
    struct Case { double rate; int block; double engineRate; };
    // A non-positive, NaN or infinite rate runs the engine at 44100, 1e9 is held at 768000 and 1
    // is raised to 1000; block sizes of 0, -5 or INT_MAX leave 48000 unchanged.
    const Case cases[] = {
        { 0.0, 512, 44100.0 },
        { -48000.0, 512, 44100.0 },
        { std::numeric_limits<double>::quiet_NaN(), 512, 44100.0 },
        { std::numeric_limits<double>::infinity(), 512, 44100.0 },
        { 1.0e9, 512, 768000.0 },
        { 1.0, 512, 1000.0 },
        { 48000.0, 0, 48000.0 },
        { 48000.0, -5, 48000.0 },
        { 48000.0, std::numeric_limits<int>::max(), 48000.0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.rate) + " Hz, " + std::to_string (c.block));
        EXPECT_EQ (TarnwickAudioProcessor::engineRateFor (c.rate), c.engineRate);

        TarnwickAudioProcessor p;
        setParam (p, "lookaheadMs", 5.0f);
        setParam (p, "threshLowMid", -30.0f);
        p.setRateAndBufferSizeDetails (c.rate, c.block);
        EXPECT_NO_THROW (p.prepareToPlay (c.rate, c.block));

        const int latency = p.getLatencySamples();
        // Latency is 5 ms at the engine rate: 0.005 × 44100 = 220.5 rounds to 221, 0.005 × 768000
        // = 3840 and 0.005 × 1000 = 5.
        EXPECT_EQ (latency, (int) std::round (0.005 * c.engineRate));

        // The buffer is always two channels of 256 samples, whatever block size was declared, so
        // zero, negative and huge declarations are each followed by ordinary blocks.
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        for (int k = 0; k < 40; ++k)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (ch, i, 0.5f * (float) std::sin (0.07 * (k * 256 + i)));
            p.processBlock (buffer, midi);
            // A NaN output fails the below-2.0 check as well, since every comparison with NaN is
            // false.
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < 256; ++i)
                    ASSERT_TRUE (std::abs (buffer.getSample (ch, i)) < 2.0f) << "block " << k << " sample " << i;
        }
        // Forty blocks of audio must not change the latency set at preparation.
        EXPECT_EQ (p.getLatencySamples(), latency);
    }
}

TEST (Bypass, WakingFromBypassBringsNothingBackFromBeforeIt)
{
    // A tone, then bypass; the tone stops while bypassed; un-bypass must give exact silence, not the
    // tail of the tone that the delay lines and filters held when the engine stopped.
    for (bool useDouble : { false, true })
    {
        SCOPED_TRACE (useDouble ? "double" : "float");
        const double fs = 48000.0;
        Rig rig (fs, 2, 0, useDouble);
        rig.set ("lookaheadMs", 5.0f);
        rig.set ("threshLow", -30.0f);
        rig.prepare (480);

        auto in = sine (2, (int) fs * 2, 90.0, 0.7, fs);
        // The tone is zeroed from fs/2 + 4800 = 28800, which is 9600 samples after bypass begins
        // at 19200 and well before un-bypass at 48000.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = (int) fs / 2 + 4800; i < in.samples(); ++i)
                in.at (ch, i) = 0.0;

        const int unbypassAt = (int) fs;
        const auto out = rig.run (in, nullptr, 480, [&] (int start)
        {
            // 19200 and 48000 are both multiples of the 480-sample block, so the callback does see
            // these starts.
            if (start == (int) fs / 2 - 4800)
                rig.set ("bypass", 1.0f);
            if (start == unbypassAt)
                rig.set ("bypass", 0.0f);
        });

        // With the input silent from 28800 on, any nonzero sample after 48000 can only come from
        // state held in the engine.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = unbypassAt; i < out.samples(); ++i)
                ASSERT_EQ (out.at (ch, i), 0.0) << "channel " << ch << " sample " << i;
    }
}

TEST (Bypass, WakingFromBypassFadesInWithoutAClick)
{
    // A low tone under heavy compression, bypassed and brought back: the fade back from the dry
    // signal must be as smooth as the tone itself (no step where the engine starts again).
    const double fs = 48000.0;
    for (float lookaheadMs : { 1.0f, 5.0f })
    {
        SCOPED_TRACE (lookaheadMs);
        Rig rig (fs);
        rig.set ("lookaheadMs", lookaheadMs);
        // Thresholds of -24 on all four bands put the 0.8 tone under heavy gain reduction.
        for (auto* id : { "threshLow", "threshLowMid", "threshHighMid", "threshHigh" })
            rig.set (id, -24.0f);
        rig.prepare (256);

        const auto in = sine (2, (int) fs * 2, 100.0, 0.8, fs);
        const auto out = rig.run (in, nullptr, 256, [&] (int start)
        {
            // Bypass runs from sample 25600 to 51200, both of them block starts at 256 samples per
            // block.
            if (start == 256 * 100)
                rig.set ("bypass", 1.0f);
            if (start == 256 * 200)
                rig.set ("bypass", 0.0f);
        });

        double steepestInput = 0.0;
        // The steepest sample-to-sample step of the dry sine is the reference for smoothness.
        for (int i = 1; i < in.samples(); ++i)
            steepestInput = std::max (steepestInput, std::abs (in.at (0, i) - in.at (0, i - 1)));

        double steepestOutput = 0.0;
        // Only the 4800 samples (0.1 s) after un-bypass are measured, and up to 1.2 times the
        // input's steepest step is allowed.
        for (int i = 256 * 200; i < 256 * 200 + (int) (0.1 * fs); ++i)
            steepestOutput = std::max (steepestOutput, std::abs (out.at (0, i) - out.at (0, i - 1)));

        EXPECT_LT (steepestOutput, 1.2 * steepestInput);

        // And it does come back: compressed again by the end.
        EXPECT_LT (out.peak ((int) fs * 2 - 4800), 0.5 * in.peak());
    }
}
