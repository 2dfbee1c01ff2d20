// The analyser drawer: what its curves read for known signals, its crossover handles, the tap
// between the audio thread and the window, and the real-time rule with the drawer open.

#include "EditorTestUtils.h"
#include "AllocationCounter.h"

#include "editor/AnalyserDrawer.h"

#include <cmath>
#include <complex>
#include <map>
#include <numeric>
#include <random>

using namespace tarnwick_test;

namespace
{
    namespace param = tarnwick::param;

    constexpr double fs = 48000.0;
    // One analysed level per pixel column of the drawer's plot, so each analyser here is built at
    // the width the window draws.
    const int columns = AnalyserDrawer::plotArea().getWidth();

    std::vector<float> sine (double hz, double dBFS, int samples)
    {
        // Converts dBFS to peak amplitude: -12 dBFS gives 10^(-12/20), about 0.251.
        const double amplitude = std::pow (10.0, dBFS / 20.0);
        std::vector<float> v ((size_t) samples);
        for (int i = 0; i < samples; ++i)
            v[(size_t) i] = (float) (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * hz * i / fs));
        return v;
    }

    /** Pink noise with an exact 1/f power spectrum: every bin of a long transform at the same
        power per octave, random phases, transformed back. */
    std::vector<float> pinkNoise (int order, unsigned seed)
    {
        // Order 19 gives 524288 samples, about 10.9 seconds at 48 kHz.
        const int n = 1 << order;
        juce::dsp::FFT fft (order);
        std::vector<std::complex<float>> spectrum ((size_t) n), signal ((size_t) n);
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> phase (0.0f, juce::MathConstants<float>::twoPi);
        // Bin 0 and bin n/2 stay zero. Each bin k in between gets magnitude 1/sqrt(k), so power
        // 1/k, and an octave from k to 2k, holding k bins, carries about the same total power as
        // any other.
        for (int k = 1; k < n / 2; ++k)
        {
            const auto value = std::polar (1.0f / std::sqrt ((float) k), phase (rng));
            spectrum[(size_t) k] = value;
            // The mirrored bin holds the conjugate, so the inverse transform comes out real and
            // the imaginary part left over is rounding only.
            spectrum[(size_t) (n - k)] = std::conj (value);
        }
        // true selects the inverse transform.
        fft.perform (spectrum.data(), signal.data(), true);

        std::vector<float> v ((size_t) n);
        float peak = 0.0f;
        for (int i = 0; i < n; ++i)
            peak = std::max (peak, std::abs (v[(size_t) i] = signal[(size_t) i].real()));
        // Scales the noise so its largest sample is 0.5. The scale moves every octave alike, and
        // the test compares octaves only against their own mean.
        for (auto& x : v)
            x *= 0.5f / peak;
        return v;
    }

    /** The column holding the highest analysed level. */
    int peakColumn (const SpectrumAnalyser& s)
    {
        const auto& levels = s.getAnalysedDb();
        // Index of the first maximum, so a tie resolves to the lowest column.
        return (int) (std::max_element (levels.begin(), levels.end()) - levels.begin());
    }

    /** A mouse event on a component at a design position. */
    juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> position, juce::ModifierKeys mods = {}, int clicks = 1)
    {
        auto source = juce::Desktop::getInstance().getMainMouseSource();
        const auto now = juce::Time::getCurrentTime();
        // Builds the event by hand, with one position and one time serving as both the event's and
        // the mouse-down's, so handlers can be called without a real mouse.
        return { source, position, mods, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, position, now, clicks, false };
    }

    // The current value of the k-th crossover parameter, in Hz, as the tests compare it.
    float crossover (TarnwickAudioProcessor& p, int k) { return getParam (p, tarnwick::parameter (param::crossover (k)).id); }

    /** An open window with its drawer shown. */
    struct OpenDrawer
    {
        OpenDrawer()
        {
            // The drawer is marked open before the editor is made, so the window opens with the
            // drawer already showing.
            processor.setAnalyserOpen (true);
            editor = openEditor (processor);
        }

        AnalyserDrawer& drawer() { return editor->getDrawer(); }

        TarnwickAudioProcessor processor;
        std::unique_ptr<Editor> editor;
    };
} // namespace

TEST (Spectrum, ASineReadsItsLevelAtItsFrequency)
{
    SpectrumAnalyser s (columns);
    s.setSampleRate (fs);
    for (const double hz : { 1000.0, 140.0, 7300.0 })
    {
        SCOPED_TRACE (hz);
        // Two transform lengths of tone, so more than one whole window of the sine reaches the
        // analyser.
        const auto tone = sine (hz, -12.0, SpectrumAnalyser::fftSize * 2);
        s.push (tone.data(), (int) tone.size());
        // The argument is the elapsed time in seconds; the fall test below shows this, with 0.5
        // giving half of fallDbPerSecond.
        s.update (1.0);

        // The peak must lie within one column of where the frequency maps and read within 1 dB of
        // -12.
        EXPECT_LE (std::abs (peakColumn (s) - SpectrumAnalyser::columnOfFrequency (hz, columns)), 1.0);
        EXPECT_NEAR (s.getAnalysedDb()[(size_t) peakColumn (s)], -12.0f, 1.0f);
    }
}

TEST (Spectrum, PinkNoiseReadsLevelOctaveByOctave)
{
    SpectrumAnalyser s (columns);
    s.setSampleRate (fs);
    const auto noise = pinkNoise (19, 7);

    // The analysed curve, averaged over many windows of the noise.
    std::vector<double> sum ((size_t) columns, 0.0);
    int windows = 0;
    // Each step advances by half a window, so windows overlap by half and most samples are
    // analysed twice.
    for (size_t start = 0; start + SpectrumAnalyser::fftSize <= noise.size(); start += SpectrumAnalyser::fftSize / 2, ++windows)
    {
        s.push (noise.data() + start, SpectrumAnalyser::fftSize);
        s.update (0.0);
        for (size_t c = 0; c < sum.size(); ++c)
            sum[c] += std::pow (10.0, s.getAnalysedDb()[c] / 10.0);
    }

    // Each octave's mean against the mean of all of them.
    std::vector<double> octaves;
    // Ten octaves: 20 to 40 Hz up to 10240 to 20480 Hz, since 20480 is the first bound not below
    // 20000.
    for (double low = 20.0; low < 20000.0; low *= 2.0)
    {
        double power = 0.0;
        int count = 0;
        for (int c = 0; c < columns; ++c)
        {
            const double f = SpectrumAnalyser::frequencyOfColumn (c, columns);
            if (f >= low && f < low * 2.0)
            {
                power += sum[(size_t) c] / windows;
                ++count;
            }
        }
        // The mean power per column of each octave, in dB. Pink noise carries equal power per
        // octave, so the test expects each octave within 3 dB of the overall mean, a flat reading.
        octaves.push_back (10.0 * std::log10 (power / count));
    }

    const double mean = std::accumulate (octaves.begin(), octaves.end(), 0.0) / (double) octaves.size();
    for (size_t o = 0; o < octaves.size(); ++o)
        EXPECT_NEAR (octaves[o], mean, 3.0) << "octave from " << 20.0 * std::pow (2.0, (double) o) << " Hz";
}

TEST (Spectrum, TheCurveRisesAtOnceAndFallsSlowly)
{
    SpectrumAnalyser s (columns);
    s.setSampleRate (fs);
    const auto tone = sine (1000.0, -6.0, SpectrumAnalyser::fftSize);
    s.push (tone.data(), (int) tone.size());
    // A single tick of 1/30 s already brings the displayed level to the tone: the curve rises at
    // once.
    s.update (1.0 / 30.0);
    const auto peak = (size_t) peakColumn (s);
    const float loud = s.getLevelsDb()[peak];
    EXPECT_NEAR (loud, -6.0f, 1.0f);

    // Ticks with nothing new (the host stopped) keep what was heard: no fall while the analysis
    // holds the tone, and the same analysis.
    const auto analysed = s.getAnalysedDb();
    s.update (0.5);
    EXPECT_EQ (s.getLevelsDb()[peak], loud);
    EXPECT_EQ (s.getAnalysedDb(), analysed);

    const std::vector<float> silence ((size_t) SpectrumAnalyser::fftSize, 0.0f);
    s.push (silence.data(), (int) silence.size());
    s.update (0.5);
    // After a window of silence, a 0.5 s tick lowers the displayed level by exactly 0.5 ×
    // fallDbPerSecond from where it stood, so the fall is a fixed rate and not a jump to silence.
    EXPECT_NEAR (s.getLevelsDb()[peak], loud - 0.5f * SpectrumAnalyser::fallDbPerSecond, 1e-3f);

    // NaN and infinities in the signal are silence, not a broken curve.
    const std::vector<float> broken { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity() };
    // Only two samples, fewer than a window, and the levels afterwards must still all be finite.
    s.push (broken.data(), 2);
    s.update (1.0 / 30.0);
    for (const float level : s.getLevelsDb())
        ASSERT_TRUE (std::isfinite (level));
}

//==============================================================================
TEST (AnalyserDrawer, TheOutputCurvePeaksAtAToneThroughThePlugIn)
{
    OpenDrawer window;
    auto& p = window.processor;
    // With bypass on, both the input and output curves should show the same -12 dB tone at 1 kHz.
    setParam (p, "bypass", 1.0f);  // the output is the input, delayed
    p.prepareToPlay (fs, 512);

    const auto tone = sine (1000.0, -12.0, 48000);
    juce::AudioBuffer<float> block (2, 512);
    juce::MidiBuffer midi;
    // 48000 samples in 512-sample blocks makes 93 full blocks; the last 384 samples are never
    // processed.
    for (size_t start = 0; start + 512 <= tone.size(); start += 512)
    {
        for (int ch = 0; ch < 2; ++ch)
            block.copyFrom (ch, 0, tone.data() + start, 512);
        p.processBlock (block, midi);
    }
    window.drawer().refresh (1.0);

    for (const auto* s : { &window.drawer().getOutputSpectrum(), &window.drawer().getInputSpectrum() })
    {
        const int peak = peakColumn (*s);
        // The column's centre in window coordinates: the plot's left edge, plus the column, plus
        // half a pixel. It is compared with where the drawer places 1 kHz.
        const float peakX = (float) AnalyserDrawer::plotArea().getX() + (float) peak + 0.5f;
        EXPECT_LE (std::abs (peakX - AnalyserDrawer::xOfFrequency (1000.0)), 1.0f);
        EXPECT_NEAR (s->getLevelsDb()[(size_t) peak], -12.0f, 1.0f);
    }
}

TEST (AnalyserDrawer, TheTapRunsOnlyWhileTheDrawerIsShown)
{
    TarnwickAudioProcessor p;
    p.prepareToPlay (fs, 256);
    juce::AudioBuffer<float> block (2, 256);
    block.clear();
    juce::MidiBuffer midi;
    std::vector<float> in, out;

    auto editor = openEditor (p);
    // With the drawer closed, the tap stays inactive and a processed block leaves nothing to read.
    EXPECT_FALSE (p.getAnalyserTap().isActive());
    p.processBlock (block, midi);
    EXPECT_EQ (p.getAnalyserTap().read (in, out), 0);

    editor->showAnalyser (true);
    EXPECT_TRUE (p.getAnalyserTap().isActive());
    p.processBlock (block, midi);
    // One 256-sample block is read back once the drawer is showing.
    EXPECT_EQ (p.getAnalyserTap().read (in, out), 256);

    editor->showAnalyser (false);
    EXPECT_FALSE (p.getAnalyserTap().isActive());
    // The drawer is reopened before the window goes, so the last check covers an editor destroyed
    // with the drawer showing.
    editor->showAnalyser (true);
    editor.reset();
    EXPECT_FALSE (p.getAnalyserTap().isActive()) << "a closed window leaves the tap on";
}

TEST (AnalyserDrawer, NoAllocationOnTheAudioThreadWithTheDrawerOpen)
{
    TARNWICK_REQUIRE_ALLOCATION_COUNTER();
    OpenDrawer window;
    auto& p = window.processor;
    ASSERT_TRUE (p.getAnalyserTap().isActive());

    // Four runs: stereo and mono, each in float and in double precision.
    for (const int channels : { 2, 1 })
        for (const bool useDouble : { false, true })
        {
            SCOPED_TRACE ((channels == 2 ? "stereo" : "mono") + std::string (useDouble ? " double" : " float"));
            ASSERT_TRUE (setLayout (p, channels, 0));
            p.setProcessingPrecision (useDouble ? juce::AudioProcessor::doublePrecision : juce::AudioProcessor::singlePrecision);
            p.prepareToPlay (fs, 512);
            juce::AudioBuffer<float> f (channels, 512);
            juce::AudioBuffer<double> d (channels, 512);
            juce::MidiBuffer midi;

            std::size_t allocations = 0;
            for (int block = 0; block < 400; ++block)
            {
                // Block lengths of 1 + (block × 97) mod 512 range from 1 to 512: block 0 is 1,
                // block 1 is 98, and block 6 is 1 + 582 mod 512 = 71.
                const int n = 1 + (block * 97) % 512;
                // The last argument avoids reallocating, and this happens outside the counted
                // scope anyway.
                f.setSize (channels, n, false, false, true);
                d.setSize (channels, n, false, false, true);
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = 0; i < n; ++i)
                    {
                        f.setSample (ch, i, 0.5f * std::sin (0.01f * (float) (block * 512 + i)));
                        d.setSample (ch, i, f.getSample (ch, i));
                    }

                // Only processBlock runs inside the counting window; filling the buffers and
                // refreshing the drawer happen outside it.
                testing_alloc::ScopedAllocationCount count;
                if (useDouble)
                    p.processBlock (d, midi);
                else
                    p.processBlock (f, midi);
                allocations += count.stop();

                // Every 50th block the window reads between blocks, so processing carries on after
                // a read, as it would with the window open.
                if (block % 50 == 0)
                    window.drawer().refresh (1.0 / 30.0);  // the window reads between blocks
            }
            EXPECT_EQ (allocations, 0u);
        }
}

//==============================================================================
TEST (AnalyserDrawer, DraggingAHandleMovesItsCrossoverAsOneGesture)
{
    OpenDrawer window;
    auto& p = window.processor;
    auto& drawer = window.drawer();
    GestureLog log;
    p.addListener (&log);

    // Low from 50 Hz to 1500 Hz, past the mid crossover (200 Hz): mid goes along, high stays.
    const float y = (float) AnalyserDrawer::plotArea().getCentreY();
    // The press lands at 50 Hz, where the low handle is expected to sit, so the drag picks up the
    // low crossover.
    drawer.mouseDown (mouseAt (drawer, { AnalyserDrawer::xOfFrequency (50.0), y }));
    for (const double hz : { 100.0, 400.0, 1500.0 })
        drawer.mouseDrag (mouseAt (drawer, { AnalyserDrawer::xOfFrequency (hz), y }));
    drawer.mouseUp (mouseAt (drawer, { AnalyserDrawer::xOfFrequency (1500.0), y }));
    pumpMessages();  // the window pushes the neighbours right after a move

    EXPECT_NEAR (crossover (p, 0), 1500.0f, 1500.0f * 0.003f);
    // Mid is pushed to exactly low's value, not past it. High, at 2000 Hz above 1500, is left
    // where it was.
    EXPECT_EQ (crossover (p, 1), crossover (p, 0));
    EXPECT_EQ (crossover (p, 2), 2000.0f);

    const int low = (int) param::freqLow, mid = (int) param::freqMid;
    // The whole drag is one gesture on low, one begin and one end however many moves; mid's begins
    // and ends must pair up, with at least one pair.
    EXPECT_EQ (log.begins[low], 1);
    EXPECT_EQ (log.ends[low], 1);
    EXPECT_EQ (log.begins[mid], log.ends[mid]);
    EXPECT_GE (log.begins[mid], 1);
    p.removeListener (&log);
}

TEST (AnalyserDrawer, DragsPastTheEndsStopAtEachCrossoversRange)
{
    OpenDrawer window;
    auto& p = window.processor;
    auto& drawer = window.drawer();
    const float y = (float) AnalyserDrawer::plotArea().getCentreY();

    // Presses on handle k at its current frequency, makes one move to toX and releases. toX is a
    // pixel position, not a frequency.
    const auto drag = [&] (int k, float toX)
    {
        drawer.mouseDown (mouseAt (drawer, { AnalyserDrawer::xOfFrequency (crossover (p, k)), y }));
        drawer.mouseDrag (mouseAt (drawer, { toX, y }));
        drawer.mouseUp (mouseAt (drawer, { toX, y }));
        pumpMessages();
    };

    // Each target is a pixel x far outside the plot, so each crossover stops at its own limit:
    // high at 20 kHz, mid at 5000 Hz, low at 20 Hz.
    drag (2, 5000.0f);  // far beyond the right edge
    EXPECT_EQ (crossover (p, 2), 20000.0f);
    drag (1, 900.0f);
    EXPECT_EQ (crossover (p, 1), 5000.0f);  // the mid crossover's own ceiling
    drag (0, -3000.0f);
    EXPECT_EQ (crossover (p, 0), 20.0f);

    // The highest handle dragged below the others pushes both down with it.
    drag (2, -3000.0f);
    // Dragging high down to 20 Hz carries mid and low with it, so the three crossovers stay in
    // order.
    EXPECT_EQ (crossover (p, 2), 20.0f);
    EXPECT_EQ (crossover (p, 1), 20.0f);
    EXPECT_EQ (crossover (p, 0), 20.0f);
}

TEST (AnalyserDrawer, TypingAFrequencySetsIt)
{
    OpenDrawer window;
    auto& p = window.processor;
    auto& drawer = window.drawer();
    const float y = (float) AnalyserDrawer::plotArea().getCentreY();

    // High is set to 10 kHz first, above any value mid can take, so the typed values test mid
    // alone.
    setParam (p, "freqHigh", 10000.0f);
    struct Case { const char* text; float expected; };
    // The cases run in sequence: unreadable, negative and NaN text leave the previous 3000 Hz in
    // place, and 99999 is held to mid's 5000 Hz ceiling.
    for (const auto& c : { Case { "1.2k", 1200.0f }, Case { "350 Hz", 350.0f }, Case { "3 kHz", 3000.0f }, Case { "abc", 3000.0f },
                           Case { "-5", 3000.0f }, Case { "nan", 3000.0f }, Case { "99999", 5000.0f } })
    {
        SCOPED_TRACE (c.text);
        // A double-click on mid's handle, at its current frequency, opens the entry field.
        drawer.mouseDoubleClick (mouseAt (drawer, { AnalyserDrawer::xOfFrequency (crossover (p, 1)), y }, {}, 2));
        auto* entry = drawer.getFrequencyEntry();
        ASSERT_NE (entry, nullptr);
        entry->setText (c.text, false);
        entry->onReturnKey();
        // Return closes the field whether or not the text was taken.
        EXPECT_EQ (drawer.getFrequencyEntry(), nullptr);
        EXPECT_EQ (crossover (p, 1), c.expected);
        pumpMessages();
    }

    // Escape leaves it as it was.
    drawer.mouseDoubleClick (mouseAt (drawer, { AnalyserDrawer::xOfFrequency (crossover (p, 1)), y }, {}, 2));
    ASSERT_NE (drawer.getFrequencyEntry(), nullptr);
    drawer.getFrequencyEntry()->setText ("100", false);
    drawer.getFrequencyEntry()->onEscapeKey();
    // Escape drops the typed "100", so mid keeps the 5000 Hz the last case left.
    EXPECT_EQ (crossover (p, 1), 5000.0f);
    pumpMessages();
}
