// The whole audio path at processor level: latency, bypass, transparency, compression, solo,
// sidechain, listening and the meters.

#include "PipelineRig.h"
#include "dsp/FourBandSplitter.h"

#include <complex>

using namespace tarnwick_test;

TEST (Latency, IsTheLookaheadInSamples)
{
    struct Case { double fs; bool on; float ms; int samples; };
    // Each lookahead time in ms times the rate, rounded to the nearest sample: 44.1 kHz at 2 ms is
    // 88.2 and gives 88, 5 ms is 220.5 and gives 221, 22.05 kHz at 1 ms is 22.05 and gives 22.
    // With the lookahead switch off the latency is 0, whatever the time.
    const Case cases[] = { { 44100, true, 2.0f, 88 }, { 44100, true, 5.0f, 221 }, { 48000, true, 2.0f, 96 },
                           { 96000, true, 2.0f, 192 }, { 48000, false, 2.0f, 0 }, { 22050, true, 1.0f, 22 },
                           { 192000, true, 5.0f, 960 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.fs) + " " + std::to_string (c.ms));
        Rig rig (c.fs);
        rig.set ("lookahead", c.on ? 1.0f : 0.0f);
        rig.set ("lookaheadMs", c.ms);
        rig.prepare();
        EXPECT_EQ (rig.processor.getLatencySamples(), c.samples);
        // The latency reported to the host and the processor's own lookahead figure for the rate
        // must agree.
        EXPECT_EQ (rig.processor.currentLookaheadSamples (c.fs), c.samples);
    }
}

TEST (Latency, TheDelaysFollowAutomationInTheSameBlockAndTheHostHearsSoonAfter)
{
    Rig rig (48000.0);
    rig.prepare (256);
    // The default lookahead is on at 2 ms, so 96 samples at 48 kHz.
    EXPECT_EQ (rig.processor.getLatencySamples(), 96);

    struct Listener : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
        void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& d) override
        {
            latencyChanges += d.latencyChanged ? 1 : 0;
            calledOnTheMessageThread = calledOnTheMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        }
        int latencyChanges = 0;
        bool calledOnTheMessageThread = true;
    } listener;
    rig.processor.addListener (&listener);

    // An impulse right after the change must come out at the new latency.
    rig.set ("lookaheadMs", 4.0f);
    // Fully dry, no compression shapes the impulse, so its first sample shows only the delay.
    rig.set ("mix", 0.0f);
    Signal in (2, 1024);
    in.at (0, 10) = in.at (1, 10) = 0.5;
    // One 1024-sample block, so the parameter change and the impulse at sample 10 are processed in
    // the same block.
    const auto out = rig.run (in, nullptr, 1024);

    // The audio thread only records the new latency; the processor's timer tells the host.
    EXPECT_EQ (listener.latencyChanges, 0);
    // Runs the message loop long enough for the processor's timer to fire and report the new
    // latency.
    runMessageLoopFor (100);
    EXPECT_EQ (rig.processor.getLatencySamples(), 192);
    EXPECT_EQ (listener.latencyChanges, 1);
    // The change notification reached the listener only on the message thread.
    EXPECT_TRUE (listener.calledOnTheMessageThread);

    // Switching the lookahead off must bring the reported latency down to 0 once the timer has run
    // again.
    rig.set ("lookahead", 0.0f);
    rig.run (Signal (2, 16));
    runMessageLoopFor (100);
    EXPECT_EQ (rig.processor.getLatencySamples(), 0);
    rig.processor.removeListener (&listener);

    int first = -1;
    for (int i = 0; i < 1024 && first < 0; ++i)
        if (std::abs (out.at (0, i)) > 1e-6)
            first = i;
    // 4 ms at 48 kHz is 192 samples, so the impulse at 10 must first appear at 202, even though
    // the host had not yet been told.
    EXPECT_EQ (first, 10 + 192);
}

TEST (Pipeline, DefaultSettingsAreFlatInMagnitude)
{
    for (double fs : { 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (fs);
        Rig rig (fs);
        rig.prepare (512);
        // 2^15 samples of impulse response, read for magnitude only.
        const int n = 1 << 15;
        Signal in (2, n);
        in.at (0, 0) = in.at (1, 0) = 0.25;
        const auto out = rig.run (in);
        const int latency = rig.processor.getLatencySamples();

        // Nothing may leave the processor before the reported latency, not even a tiny value.
        for (int i = 0; i < latency; ++i)
            ASSERT_EQ (out.at (0, i), 0.0) << "output before the reported latency at " << i;

        // Magnitude response by direct DFT at log-spaced frequencies.
        for (double f = 20.0; f <= 20000.0; f *= 1.12)
        {
            std::complex<double> sum = 0;
            // w walks through e^(-j·2πf·i/fs), so sum is the DFT of the response at f. Its
            // magnitude ignores the latency's pure delay, so no alignment is needed.
            const std::complex<double> step = std::polar (1.0, -2.0 * M_PI * f / fs);
            std::complex<double> w = 1.0;
            for (int i = 0; i < n; ++i, w *= step)
                sum += out.at (0, i) * w;
            // Normalised by the 0.25 impulse height; every point from 20 Hz to 20 kHz in steps of
            // 1.12x must be within 0.01 dB of flat.
            EXPECT_NEAR (toDb (std::abs (sum) / 0.25), 0.0, 0.01) << f << " Hz";
        }
    }
}

TEST (Pipeline, BypassFadesToTheInputDelayedByTheLatency)
{
    for (bool lookahead : { true, false })
    {
        SCOPED_TRACE (lookahead);
        const double fs = 48000.0;
        Rig rig (fs);
        rig.set ("lookahead", lookahead ? 1.0f : 0.0f);
        // Thresholds low enough that 0.5-amplitude noise is compressed, so the processed signal
        // differs from the dry input before the switch.
        rig.set ("threshLowMid", -40.0f);
        rig.set ("threshHighMid", -40.0f);
        rig.prepare (480);
        const int latency = rig.processor.getLatencySamples();

        const auto in = noise (2, 48000, 0.5, 3);
        bool bypassed = false;
        float levelsWhenBypassed[4] {};
        // The callback gets each 480-sample block's start. Bypass goes on at 9600 (0.2 s), and the
        // band levels are captured four blocks (40 ms) later, past the fade's end.
        const auto out = rig.run (in, nullptr, 480, [&] (int start)
        {
            if (start == 9600)
                rig.set ("bypass", 1.0f);
            if (start == 9600 + 480 * 4)
            {
                bypassed = true;
                for (int b = 0; b < 4; ++b)
                    levelsWhenBypassed[b] = rig.bandLevel (b);
            }
        });
        ASSERT_TRUE (bypassed);

        // 30 ms linear fade, then exactly the delayed input.
        const int fadeEnd = 9600 + (int) std::ceil (0.03 * fs);
        for (int i = fadeEnd; i < 48000; ++i)
            ASSERT_FLOAT_EQ ((float) out.at (0, i), (float) in.at (0, i - latency)) << i;

        // Mid-fade the output is the linear blend.
        const int mid = 9600 + 720;
        EXPECT_NE ((float) out.at (0, mid), (float) in.at (0, mid - latency));

        // While bypassed, the gain reduction reads zero and the band levels no longer move from
        // the values captured after the fade.
        for (int b = 0; b < 4; ++b)
        {
            EXPECT_EQ (rig.gainReduction (b), 0.0f);
            EXPECT_EQ (rig.bandLevel (b), levelsWhenBypassed[b]);
        }
    }
}

TEST (Pipeline, PreparedWhileBypassedStartsBypassedWithoutAFade)
{
    Rig rig (44100.0);
    rig.set ("bypass", 1.0f);
    rig.set ("threshLow", -50.0f);
    rig.prepare (256);
    const auto in = noise (2, 4096, 0.7, 9);
    const auto out = rig.run (in);
    // Default 2 ms lookahead at 44.1 kHz is 88 samples. From there the output is the delayed input
    // with no fade in, despite the low band's -50 dB threshold.
    for (int i = 88; i < 4096; ++i)
        ASSERT_FLOAT_EQ ((float) out.at (1, i), (float) in.at (1, i - 88));
}

TEST (Pipeline, ASteadyToneTenDecibelsOverComesOutAtTheThreshold)
{
    const double fs = 48000.0;
    for (bool doublePrecision : { false, true })
    {
        SCOPED_TRACE (doublePrecision);
        // Two main channels and no sidechain, run once in single and once in double precision.
        Rig rig (fs, 2, 0, doublePrecision);
        rig.set ("threshHighMid", -20.0f);  // 700 Hz sits in band 2 (200 Hz to 2 kHz)
        rig.set ("soloHighMid", 1.0f);      // without the other bands' -36 dB leakage of the tone
        rig.prepare (512);
        // A 700 Hz tone at -10 dBFS, 10 dB above the -20 dB threshold.
        const auto in = sine (2, (int) fs * 4, 700.0, std::pow (10.0, -10.0 / 20.0), fs);
        const auto out = rig.run (in);

        // Measured after the first three seconds, once settled: the tone is held at the threshold,
        // so band 2 reports the full 10 dB of reduction.
        EXPECT_NEAR (toDb (out.peak ((int) fs * 3)), -20.0, 0.5);
        EXPECT_NEAR (rig.gainReduction (2), 10.0, 0.5);
        // Band 1 must show no reduction, so the tone's reduction stays in band 2.
        EXPECT_LT (rig.gainReduction (1), 0.01);
    }
}

TEST (Pipeline, AutoGainAndOutputGainAreTheMakeUp)
{
    const double fs = 48000.0;
    const auto in = sine (2, (int) fs * 4, 700.0, std::pow (10.0, -10.0 / 20.0), fs);

    Rig autoGain (fs);
    autoGain.set ("threshHighMid", -20.0f);
    autoGain.set ("autoGain", 1.0f);
    autoGain.prepare();
    // The tone held at -20 dB comes out at 0 dBFS with auto gain on.
    EXPECT_NEAR (toDb (autoGain.run (in).peak ((int) fs * 3)), 0.0, 0.5);

    // Output gain lifts the wet share of every band by its value...
    Rig makeUp (fs);
    makeUp.set ("outputGain", 6.0f);
    makeUp.prepare();
    const auto quiet = sine (2, (int) fs, 700.0, 0.01, fs);
    // A 0.01 (-40 dB) tone is below the default threshold, so the output is just -40 + 6 = -34 dB.
    EXPECT_NEAR (toDb (makeUp.run (quiet).peak ((int) fs / 2)), toDb (0.01) + 6.0, 0.05);

    // ...and nothing at all when the bands are fully dry.
    Rig dry (fs);
    dry.set ("outputGain", 6.0f);
    dry.set ("mix", 0.0f);
    dry.prepare();
    // With mix at 0 the output gain has no effect, and the tone stays at -40 dB.
    EXPECT_NEAR (toDb (dry.run (quiet).peak ((int) fs / 2)), toDb (0.01), 0.05);
}

TEST (Pipeline, SoloKeepsOnlyTheSoloedBand)
{
    const double fs = 48000.0;
    Rig rig (fs);
    rig.set ("soloHighMid", 1.0f);
    // Band 0 would compress hard at -60 dB; with band 2 soloed it must not be heard.
    rig.set ("threshLow", -60.0f);
    rig.prepare (512);

    const auto in = noise (2, 24000, 0.05, 21);
    const auto out = rig.run (in);

    // Reference: band 2 of an identical crossover, delayed by the latency.
    FourBandSplitter splitter;
    splitter.prepare (fs, 2);
    splitter.setCrossovers (50.0, 200.0, 2000.0);
    juce::AudioBuffer<double> x (2, 24000);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 24000; ++i)
            x.setSample (ch, i, (double) (float) in.at (ch, i));
    std::array<juce::AudioBuffer<double>, 4> bands;
    for (auto& b : bands) b.setSize (2, 24000);
    splitter.process (x, bands[0], bands[1], bands[2], bands[3]);

    // From the 96-sample latency on, the output must be band 2 of the reference, delayed, to 1e-6.
    for (int i = 96; i < 24000; ++i)
        ASSERT_NEAR (out.at (0, i), bands[2].getSample (0, i - 96), 1e-6) << i;

    EXPECT_EQ (rig.gainReduction (0), 0.0f);  // band 0 compresses hard but is silenced
    EXPECT_EQ (rig.bandLevel (0), -200.0f);   // never written: still the initial value
    EXPECT_GT (rig.bandLevel (2), -60.0f);
}

TEST (Pipeline, BandBypassMixAndInputGainActWhereTheyShould)
{
    const double fs = 48000.0;
    const auto tone = sine (2, (int) fs * 3, 700.0, std::pow (10.0, -10.0 / 20.0), fs);
    const int tail = (int) fs * 2;

    // A fresh rig per case, band 2 soloed with a -20 dB threshold, plus the case's settings. It
    // returns the peak in dB after two seconds.
    auto peakWith = [&] (std::initializer_list<std::pair<const char*, float>> settings)
    {
        Rig rig (fs);
        rig.set ("threshHighMid", -20.0f);
        rig.set ("soloHighMid", 1.0f);  // the other bands' leakage of the tone would blur the figures
        for (const auto& [id, v] : settings)
            rig.set (id, v);
        rig.prepare();
        return toDb (rig.run (tone).peak (tail));
    };

    // The band's own passband shape at 700 Hz is the reference for the uncompressed cases.
    const double untouched = peakWith ({ { "bypassHighMid", 1.0f } });
    // The bypassed band's own passband at 700 Hz leaves the -10 dB tone close to -10 dB.
    EXPECT_NEAR (untouched, -10.0, 0.25);

    EXPECT_NEAR (peakWith ({}), -20.0, 0.5);
    // The band's own output and input gains still act when the band is bypassed, each moving the
    // level by exactly 6 dB.
    EXPECT_NEAR (peakWith ({ { "bypassHighMid", 1.0f }, { "outGainHighMid", 6.0f } }), untouched + 6.0, 0.01);
    EXPECT_NEAR (peakWith ({ { "bypassHighMid", 1.0f }, { "inGainHighMid", -6.0f } }), untouched - 6.0, 0.01);
    EXPECT_NEAR (peakWith ({ { "mix", 0.0f } }), untouched, 0.01);                          // fully dry
    // Half wet at -20 dB (0.1) and half dry. With untouched near -10 dB (0.316), that is 0.158 +
    // 0.05 = 0.208, about -13.6 dB.
    EXPECT_NEAR (peakWith ({ { "mix", 50.0f } }), toDb (0.5 * std::pow (10.0, untouched / 20.0) + 0.5 * 0.1), 0.5);
    // -10 dB minus 20 dB is -30 dB, below the -20 dB threshold, so only the gain change shows.
    EXPECT_NEAR (peakWith ({ { "inputGain", -20.0f } }), untouched - 20.0, 0.01);          // below threshold now
    // -10 + 6 = -4 dB is still over the threshold and is brought back to -20 dB.
    EXPECT_NEAR (peakWith ({ { "inputGain", 6.0f } }), -20.0, 0.5);                         // still limited
}

TEST (Pipeline, InputGainNeverReachesTheBypassSignal)
{
    Rig rig (48000.0);
    rig.set ("inputGain", 12.0f);
    rig.set ("bypass", 1.0f);
    rig.prepare();
    const auto in = noise (2, 4800, 0.5, 4);
    const auto out = rig.run (in);
    // Output is the input delayed by 96 samples, untouched by the +12 dB input gain.
    for (int i = 96; i < 4800; ++i)
        ASSERT_FLOAT_EQ ((float) out.at (0, i), (float) in.at (0, i - 96));

    // The input meter does see the input gain.
    EXPECT_NEAR (rig.processor.getMeters().inputLevelDb[0].load(), toDb (in.peak()) + 12.0, 0.5);
}

TEST (Pipeline, FreqMidBelowFreqLowActsAsEqualToIt)
{
    const auto in = noise (2, 9600, 0.8, 17);
    // Renders the same noise with freqLow at 1000 Hz and the given freqMid, all four bands
    // compressing at -30 dB.
    auto render = [&] (float mid)
    {
        Rig rig (48000.0);
        rig.set ("freqLow", 1000.0f);
        rig.set ("freqMid", mid);
        for (const char* id : { "threshLow", "threshLowMid", "threshHighMid", "threshHigh" })
            rig.set (id, -30.0f);
        rig.prepare();
        return rig.run (in);
    };
    const auto below = render (300.0f);
    const auto equal = render (1000.0f);
    // freqMid at 300 Hz gives output sample-identical to freqMid at 1000 Hz.
    EXPECT_EQ (below.data, equal.data);
}

TEST (Sidechain, KeyingFromTheSidechainBusDrivesTheReduction)
{
    const double fs = 48000.0;
    const auto quietMain = sine (2, (int) fs * 2, 700.0, 0.01, fs);
    const auto loudKey = sine (2, (int) fs * 2, 700.0, 0.9, fs);

    // Two main channels and a two-channel sidechain bus.
    Rig keyed (fs, 2, 2);
    keyed.set ("extSidechain", 1.0f);
    keyed.set ("threshHighMid", -30.0f);
    keyed.prepare();
    // The key at 0.9 sits about 29 dB over the -30 dB threshold, while the main tone at 0.01 (-40
    // dB) would sit below it.
    const auto out = keyed.run (quietMain, &loudKey);
    EXPECT_GT (keyed.gainReduction (2), 20.0f);
    // More than 20 dB of reduction takes the 0.01 tone below 0.001.
    EXPECT_LT (out.peak ((int) fs), 0.01 * std::pow (10.0, -20.0 / 20.0));

    // The same with the switch off: the main signal is far below the threshold.
    Rig unkeyed (fs, 2, 2);
    unkeyed.set ("threshHighMid", -30.0f);
    unkeyed.prepare();
    unkeyed.run (quietMain, &loudKey);
    // Keyed from its own -40 dB signal, the band sees nothing over -30 dB.
    EXPECT_LT (unkeyed.gainReduction (2), 0.01f);
}

TEST (Sidechain, ListeningMapsTheKeyOntoTheMainChannels)
{
    const double fs = 48000.0;
    const auto main = noise (2, 9600, 0.3, 1);
    auto key = noise (2, 9600, 0.6, 2);

    struct Case { int mainChannels, keyChannels; };
    for (const auto& c : { Case { 2, 1 }, Case { 1, 2 }, Case { 2, 2 }, Case { 1, 1 } })
    {
        SCOPED_TRACE (std::to_string (c.mainChannels) + " main, " + std::to_string (c.keyChannels) + " key");
        Rig rig (fs, c.mainChannels, c.keyChannels);
        rig.set ("extSidechain", 1.0f);
        rig.set ("listenSidechain", 1.0f);
        // The input gain is not heard when listening, so the expected output below is the key
        // alone.
        rig.set ("inputGain", 6.0f);  // not heard when listening
        rig.prepare();
        const auto out = rig.run (main, &key);

        for (int i = 96; i < 9600; ++i)
            for (int ch = 0; ch < c.mainChannels; ++ch)
            {
                double expected;
                // A mono key goes to every main channel. A stereo key into a mono main is the
                // average of its two channels. Otherwise the channels map one to one. Each case is
                // delayed by 96 samples.
                if (c.keyChannels == 1)
                    expected = (float) key.at (0, i - 96);
                else if (c.mainChannels == 1)
                    expected = ((double) (float) key.at (0, i - 96) + (double) (float) key.at (1, i - 96)) * 0.5;
                else
                    expected = (float) key.at (ch, i - 96);
                ASSERT_NEAR (out.at (ch, i), expected, 1e-6) << ch << " " << i;
            }
    }
}

TEST (Sidechain, ListeningWithoutAnActiveSidechainGivesTheDelayedDryInput)
{
    Rig rig (48000.0, 2, 2);
    // The sidechain is not active, so listening falls back to the input.
    rig.set ("listenSidechain", 1.0f);  // extSidechain stays off
    rig.set ("inputGain", -12.0f);
    rig.prepare();
    const auto in = noise (2, 4800, 0.5, 8);
    const auto key = noise (2, 4800, 0.5, 99);
    const auto out = rig.run (in, &key);
    // The dry input delayed by 96 samples, without the -12 dB input gain.
    for (int i = 96; i < 4800; ++i)
        ASSERT_FLOAT_EQ ((float) out.at (1, i), (float) in.at (1, i - 96));
}

TEST (Meters, BandLevelOfAFullScaleSineOnTwoChannelsIsAboutThreeDecibels)
{
    const double fs = 48000.0;
    Rig rig (fs);
    // Band bypass leaves the full-scale 700 Hz tone in band 2 uncompressed.
    rig.set ("bypassHighMid", 1.0f);
    rig.prepare (480);
    rig.run (sine (2, (int) fs, 700.0, 1.0, fs));
    // The band level combines both channels, so the reading is near +3 dB rather than 0.
    EXPECT_NEAR (rig.bandLevel (2), 3.0, 0.2);
}

TEST (Meters, PeakMetersHoldAndReleaseOverPointThreeSeconds)
{
    const double fs = 48000.0;
    Rig rig (fs);
    rig.prepare (480);
    Signal burst (2, 480);
    // A single 0.5 sample at 100, so both input meters must read 20·log10(0.5), about -6.02 dB.
    for (int i = 0; i < 480; ++i)
        burst.at (0, i) = burst.at (1, i) = (i == 100 ? 0.5 : 0.0);
    rig.run (burst);
    EXPECT_NEAR (rig.processor.getMeters().inputLevelDb[0].load(), toDb (0.5), 1e-4);
    EXPECT_NEAR (rig.processor.getMeters().inputLevelDb[1].load(), toDb (0.5), 1e-4);

    // 0.3 s of silence: one time constant, -8.69 dB. The output meter saw the crossover's ringing
    // first, so it is compared once that has died away.
    rig.run (Signal (2, (int) (0.1 * fs)));
    const float outputBefore = rig.processor.getMeters().outputLevelDb[0].load();
    rig.run (Signal (2, (int) (0.2 * fs)));
    // One time constant of exponential release is a factor of e^-1, which is 20·log10(e^-1) =
    // -8.6859 dB.
    EXPECT_NEAR (rig.processor.getMeters().inputLevelDb[0].load(), toDb (0.5) - 8.6859, 1e-3);
    rig.run (Signal (2, (int) (0.1 * fs)));
    EXPECT_NEAR (rig.processor.getMeters().outputLevelDb[0].load(), outputBefore - 8.6859, 1e-3);

    rig.run (Signal (2, (int) (30 * fs)));
    // After 30 s of silence the meter sits exactly at its -100 dB floor.
    EXPECT_EQ (rig.processor.getMeters().inputLevelDb[0].load(), -100.0f);
}
