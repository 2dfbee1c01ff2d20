/*
 * Draws a render's trace as an image with two stacked panels on one time axis. The upper panel
 * shows the peak level of input and output in dBFS. The lower one shows gain reduction for each of
 * the four bands, drawn downward from 0 dB. Panel maps seconds and decibels to pixels and clamps
 * levels to its range. drawAxes and drawTimeLabels both use timeTickStep, so grid lines and labels
 * fall on the same times. drawPlot sizes the lower panel to the largest reduction seen, builds one
 * path per series and puts a legend beside each panel.
 */
#include "Plot.h"

#include "editor/Palette.h"

#include <cmath>

namespace tarnwick_render
{
    namespace
    {
        using namespace tarnwick_palette;

        // One colour and one label per band, with index 0 the lowest band; drawPlot reads indices
        // 0 to 3.
        const juce::Colour bandColours[4] = { strokeColour, juce::Colour (0xFF4FB3A9), soloColour, juce::Colour (0xFFD9DEC9) };
        const char* bandLabels[4] = { "LOW", "LOW-MID", "HIGH-MID", "HIGH" };

        struct Panel
        {
            juce::Rectangle<float> area;
            float topDb, bottomDb;
            double seconds;

            // Linear in time: t = 0 is the left edge and t = seconds is the right edge. seconds
            // must be nonzero, which drawPlot ensures.
            float x (double t) const { return area.getX() + (float) (t / seconds) * area.getWidth(); }
            float y (float dB) const
            {
                // Values outside the range are clamped to the edges, so a silent frame sits on the
                // bottom edge. With top 6, bottom -60 and a 300 px height, -27 dB maps to (6 + 27)
                // / 66 × 300 = 150 px down.
                const float clamped = juce::jlimit (bottomDb, topDb, dB);
                return area.getY() + (topDb - clamped) / (topDb - bottomDb) * area.getHeight();
            }
        };

        /** About ten time ticks whatever the length: 0.5 s for a short file up to an hour for a long one. */
        double timeTickStep (double seconds)
        {
            // Picks the smallest step that gives at most 12 ticks. For 100 s, 5 s would give 20
            // ticks, so 10 s is chosen.
            for (double step : { 0.5, 1.0, 2.0, 5.0, 10.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1800.0, 3600.0 })
                if (seconds / step <= 12.0)
                    return step;
            // Past twelve hours the step is whole hours. For 100000 s, 100000 / 12 / 3600 ≈ 2.3,
            // which rounds up to 3 hours.
            return std::ceil (seconds / 12.0 / 3600.0) * 3600.0;
        }

        /** "2.5 s" under a minute's steps, else "m:ss" or "h:mm:ss". */
        juce::String timeText (double t, double step)
        {
            // One decimal only for the 0.5 s step, so labels read "0.5 s" but "2 s".
            if (step < 60.0)
                return juce::String (t, step < 1.0 ? 1 : 0) + " s";

            // Rounded to whole seconds: 90 gives "1:30" and 3725 gives "1:02:05".
            const auto total = (int) std::lround (t);
            const auto two = [] (int v) { return juce::String (v).paddedLeft ('0', 2); };
            return total >= 3600 ? juce::String (total / 3600) + ":" + two (total / 60 % 60) + ":" + two (total % 60)
                                 : juce::String (total / 60) + ":" + two (total % 60);
        }

        void drawAxes (juce::Graphics& g, const Panel& p, float stepDb, const juce::String& title)
        {
            g.setFont (juce::Font (13.0f));
            g.setColour (strokeColour.withAlpha (0.15f));
            // The small tolerance keeps a line that lands exactly on the bottom edge from being
            // lost to float rounding.
            for (float dB = p.topDb; dB >= p.bottomDb - 0.01f; dB -= stepDb)
                g.drawHorizontalLine ((int) p.y (dB), p.area.getX(), p.area.getRight());

            const double tickStep = timeTickStep (p.seconds);
            // The 1e-9 margin keeps the tick at exactly the end time despite accumulated
            // additions.
            for (double t = 0.0; t <= p.seconds + 1e-9; t += tickStep)
                g.drawVerticalLine ((int) p.x (t), p.area.getY(), p.area.getBottom());

            g.setColour (strokeColour.withAlpha (0.6f));
            g.drawRect (p.area, 1.0f);

            for (float dB = p.topDb; dB >= p.bottomDb - 0.01f; dB -= stepDb)
                g.drawText (juce::String ((int) dB), juce::Rectangle<float> (p.area.getX() - 48.0f, p.y (dB) - 8.0f, 42.0f, 16.0f),
                            juce::Justification::centredRight);

            g.setColour (strokeColour);
            g.setFont (juce::Font (14.0f, juce::Font::bold));
            g.drawText (title, juce::Rectangle<float> (p.area.getX(), p.area.getY() - 24.0f, p.area.getWidth(), 20.0f),
                        juce::Justification::centredLeft);
        }

        void drawTimeLabels (juce::Graphics& g, const Panel& p)
        {
            g.setColour (strokeColour.withAlpha (0.6f));
            g.setFont (juce::Font (13.0f));
            const double tickStep = timeTickStep (p.seconds);
            for (double t = 0.0; t <= p.seconds + 1e-9; t += tickStep)
                g.drawText (timeText (t, tickStep),
                            juce::Rectangle<float> (p.x (t) - 30.0f, p.area.getBottom() + 4.0f, 60.0f, 16.0f),
                            juce::Justification::centred);
        }

        // One point per trace frame, at i × frameSeconds. An empty vector gives an empty path.
        juce::Path trace (const Panel& p, const std::vector<float>& values, double frameSeconds)
        {
            juce::Path path;
            for (size_t i = 0; i < values.size(); ++i)
            {
                const float px = p.x ((double) i * frameSeconds), py = p.y (values[i]);
                if (i == 0)
                    path.startNewSubPath (px, py);
                else
                    path.lineTo (px, py);
            }
            return path;
        }
    } // namespace

    juce::Image drawPlot (const RenderTrace& t, int width, int height)
    {
        juce::Image image (juce::Image::RGB, width, height, true);
        juce::Graphics g (image);
        g.fillAll (bgColour);

        // At least one frame's length, so an empty trace still gives a nonzero time span.
        const double seconds = juce::jmax (t.frameSeconds, (double) t.inputDb.size() * t.frameSeconds);
        // A 70 px margin on the left holds the dB labels and 150 px on the right holds the
        // legends. The two panels split what is left after 130 px of titles, gap and time labels.
        const float left = 70.0f, right = (float) width - 150.0f;
        const float panelHeight = ((float) height - 130.0f) * 0.5f;

        Panel levels { { left, 40.0f, right - left, panelHeight }, 6.0f, -60.0f, seconds };
        float maxReduction = 6.0f;
        for (const auto& band : t.gainReductionDb)
            for (float v : band)
                maxReduction = juce::jmax (maxReduction, v);
        // Rounded up to a multiple of 6 dB, with 6 as the floor. A largest reduction of 14.2 dB
        // gives a 0 to -18 dB panel.
        const float reductionTop = std::ceil (maxReduction / 6.0f) * 6.0f;
        Panel reduction { { left, 40.0f + panelHeight + 60.0f, right - left, panelHeight }, 0.0f, -reductionTop, seconds };

        // A 0.01 s frame is titled "10 ms". Frames of a second or longer are shown in seconds
        // instead, such as "1.5 s".
        const auto frameMs = juce::roundToInt (1000.0 * t.frameSeconds);
        drawAxes (g, levels, 12.0f, frameMs < 1000 ? "Level (dBFS, peak per " + juce::String (frameMs) + " ms)"
                                                   : "Level (dBFS, peak per " + juce::String (t.frameSeconds, 1) + " s)");
        // A finer grid for small scales: every 6 dB up to 24 dB, every 12 dB beyond.
        drawAxes (g, reduction, reductionTop > 24.0f ? 12.0f : 6.0f, "Gain reduction per band (dB)");
        drawTimeLabels (g, reduction);

        g.setColour (juce::Colour (0xFF6A7060));
        g.strokePath (trace (levels, t.inputDb, t.frameSeconds), juce::PathStrokeType (1.2f));
        g.setColour (strokeColour);
        g.strokePath (trace (levels, t.outputDb, t.frameSeconds), juce::PathStrokeType (1.4f));

        for (int b = 0; b < 4; ++b)
        {
            // Negated so that reduction plots downward from the panel's 0 dB top.
            std::vector<float> negated (t.gainReductionDb[(size_t) b].size());
            for (size_t i = 0; i < negated.size(); ++i)
                negated[i] = -t.gainReductionDb[(size_t) b][i];
            g.setColour (bandColours[b]);
            g.strokePath (trace (reduction, negated, t.frameSeconds), juce::PathStrokeType (1.6f));
        }

        // Legends to the right of each panel.
        g.setFont (juce::Font (13.0f, juce::Font::bold));
        // Each entry is a short colour bar with its label beside it, drawn in the margin right of
        // the panels.
        auto legend = [&g, right] (float y, juce::Colour c, const juce::String& text)
        {
            g.setColour (c);
            g.fillRect (right + 16.0f, y + 5.0f, 18.0f, 4.0f);
            g.drawText (text, juce::Rectangle<float> (right + 40.0f, y - 2.0f, 110.0f, 18.0f), juce::Justification::centredLeft);
        };
        legend (levels.area.getY() + 4.0f, juce::Colour (0xFF6A7060), "input");
        legend (levels.area.getY() + 26.0f, strokeColour, "output");
        for (int b = 0; b < 4; ++b)
            legend (reduction.area.getY() + 4.0f + 22.0f * (float) b, bandColours[b], bandLabels[b]);

        return image;
    }
} // namespace tarnwick_render
