/*
 * Draws the analyser panel: input and output spectra, a gain-reduction dip for each of four bands
 * between the crossover frequencies, and three crossover handles that can be dragged or typed
 * into. Showing the panel turns on the processor's analyser tap and starts a 30 Hz timer. Each
 * tick pushes the tap's new samples into the two SpectrumAnalysers, copies the band reductions and
 * repaints. Pixel x and frequency convert both ways through SpectrumAnalyser's column mapping.
 * Drags and typed values reach the crossover parameters through ParameterAttachments, and a drag
 * is wrapped in one begin/end gesture.
 */
#include "editor/AnalyserDrawer.h"

#include "editor/Palette.h"
#include "editor/ValueTexts.h"
#include "plugin/settings/ParameterText.h"

#include <cmath>
#include <utility>

using namespace tarnwick_palette;

namespace
{
    namespace param = tarnwick::param;

    constexpr float handleReach = 6.0f;  // design pixels either side of a handle's line
    constexpr float dipRangeDb = 36.0f;  // the gain reduction that fills the plot's height
    constexpr float resizeCornerWidth = 18.0f;  // the window's resize handle, bottom right

    // Looks the k-th crossover's parameter up by its id on each call; k runs 0..2 throughout this
    // file.
    juce::RangedAudioParameter& crossoverParameter (TarnwickAudioProcessor& p, int k)
    {
        return *p.getParameterState().getParameter (tarnwick::parameter (param::crossover (k)).id);
    }

    juce::Font scaleFont() { return juce::Font (9.0f, juce::Font::bold); }
}

//==============================================================================
AnalyserDrawer::AnalyserDrawer (TarnwickAudioProcessor& p)
    : processor (p), input (plotArea().getWidth()), output (plotArea().getWidth())
{
    // Each crossover's attachment repaints whenever its parameter changes, whatever changed it;
    // painting reads the raw atomic value instead of asking the attachment.
    for (int k = 0; k < 3; ++k)
    {
        crossovers[(size_t) k] = std::make_unique<juce::ParameterAttachment> (crossoverParameter (p, k), [this] (float) { repaint(); });
        crossoverValues[(size_t) k] = p.getParameterState().getRawParameterValue (tarnwick::parameter (param::crossover (k)).id);
    }

    setSize (width, height);
    // The tap and timer run only while the panel is shown (see visibilityChanged).
    setVisible (false);
}

AnalyserDrawer::~AnalyserDrawer()
{
    // A handle held while the window closes is let go: the host hears the gesture end.
    if (dragged >= 0)
        crossovers[(size_t) dragged]->endGesture();

    // Timer and tap stop together, so nothing is left reading or feeding the analyser once the
    // panel is gone.
    stopTimer();
    processor.getAnalyserTap().setActive (false);
}

//==============================================================================
float AnalyserDrawer::xOfFrequency (double hz) noexcept
{
    const auto plot = plotArea();
    // Clamped to the analyser's range, then moved half a pixel to the column's centre, matching
    // the x that drawSpectrum gives each column.
    const double column = SpectrumAnalyser::columnOfFrequency (juce::jlimit (SpectrumAnalyser::lowestHz, SpectrumAnalyser::highestHz, hz),
                                                               plot.getWidth());
    return (float) plot.getX() + (float) column + 0.5f;
}

double AnalyserDrawer::frequencyAtX (float x) noexcept
{
    const auto plot = plotArea();
    // Inverse of xOfFrequency with the same half-pixel offset; nothing is clamped here, because
    // setCrossover clamps to the parameter's range.
    return SpectrumAnalyser::frequencyOfColumn ((double) (x - (float) plot.getX()) - 0.5, plot.getWidth());
}

float AnalyserDrawer::yOfLevel (float dB) noexcept
{
    const auto plot = plotArea().toFloat();
    const float clamped = juce::jlimit (SpectrumAnalyser::floorDb, SpectrumAnalyser::ceilingDb, dB);
    // Linear in dB: ceilingDb lands on the plot's top and floorDb on its bottom, so a level
    // halfway between them lands half the height down.
    return plot.getY() + plot.getHeight() * (SpectrumAnalyser::ceilingDb - clamped) / (SpectrumAnalyser::ceilingDb - SpectrumAnalyser::floorDb);
}

std::optional<double> AnalyserDrawer::parseFrequency (const juce::String& text)
{
    // Accepts "1500", "1500 Hz" and "1.5k": "1.5 kHz" becomes "1.5 k" once "hz" is dropped, then
    // "1.5" with a factor of 1000, giving 1500.
    auto t = text.trim().toLowerCase();
    if (t.endsWith ("hz"))
        t = t.dropLastCharacters (2).trimEnd();

    double factor = 1.0;
    if (t.endsWith ("k"))
    {
        factor = 1000.0;
        t = t.dropLastCharacters (1).trimEnd();
    }

    const auto value = tarnwick::parseStrictNumber (t);
    // The negated test also rejects NaN, which a plain "<= 0" check would let through.
    if (! value || ! (*value > 0.0))
        return std::nullopt;
    return *value * factor;
}

double AnalyserDrawer::crossoverFrequency (int k) const
{
    // Read from the atomic raw value, so painting sees the parameter's current value whoever set
    // it.
    return (double) crossoverValues[(size_t) k]->load();
}

void AnalyserDrawer::setCrossover (int k, double hz)
{
    auto& attachment = *crossovers[(size_t) k];
    auto& parameter = crossoverParameter (processor, k);
    const auto& range = parameter.getNormalisableRange();
    // Clamped into the parameter's range first, so a drag past the plot's edge pins the crossover
    // at its limit.
    const auto value = range.snapToLegalValue ((float) juce::jlimit ((double) range.start, (double) range.end, hz));

    // The window's CrossoverOrder pushes the neighbours along, as it does for the knobs.
    if (dragged == k)
        attachment.setValueAsPartOfGesture (value);
    else
        attachment.setValueAsCompleteGesture (value);

    repaint();
}

//==============================================================================
void AnalyserDrawer::visibilityChanged()
{
    // The tap is active exactly while the panel is visible.
    const bool shown = isVisible();
    processor.getAnalyserTap().setActive (shown);

    if (shown)
    {
        // Spectra restart empty, and the clock restarts so that the first tick's elapsed time
        // counts from showing, not from the last time the panel was hidden.
        input.clear();
        output.clear();
        lastRefresh = juce::Time::getMillisecondCounterHiRes();
        startTimerHz (30);
    }
    else
    {
        stopTimer();
        // A text entry left open when the panel hides is dropped without applying it.
        closeEntry (false);
    }
}

void AnalyserDrawer::timerCallback()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    // Elapsed time in seconds drives the analysers' smoothing.
    refresh ((now - lastRefresh) * 0.001);
    lastRefresh = now;
}

void AnalyserDrawer::refresh (double elapsedSeconds)
{
    const double rate = processor.getAnalyserTap().getSampleRate();
    // Both analysers follow the tap's rate, so their columns keep mapping to the right frequencies
    // after a rate change.
    if (rate != input.getSampleRate())
    {
        input.setSampleRate (rate);
        output.setSampleRate (rate);
    }

    // The buffers are reused from tick to tick and cleared, so each holds only what this read
    // returns.
    inputSamples.clear();
    outputSamples.clear();
    processor.getAnalyserTap().read (inputSamples, outputSamples);
    input.push (inputSamples.data(), (int) inputSamples.size());
    output.push (outputSamples.data(), (int) outputSamples.size());
    input.update (elapsedSeconds);
    output.update (elapsedSeconds);

    // One acquire load for each band the processor meters.
    for (size_t b = 0; b < reductionDb.size(); ++b)
        reductionDb[b] = processor.getMeters().bandGainReductionDb[b].load (std::memory_order_acquire);

    repaint();
}

//==============================================================================
void AnalyserDrawer::paint (juce::Graphics& g)
{
    // Drawn back to front: grid, reduction dips, then the input spectrum fainter than the output,
    // then the handles on top.
    g.fillAll (bgColour);
    g.setColour (strokeColour.withAlpha (0.3f));
    g.fillRect (0.0f, 0.0f, (float) width, 1.0f);

    drawScales (g);
    drawReductionDips (g);
    drawSpectrum (g, input, 0.35f, 0.08f);
    drawSpectrum (g, output, 1.0f, 0.12f);
    drawHandles (g);
}

void AnalyserDrawer::drawScales (juce::Graphics& g)
{
    const auto plot = plotArea().toFloat();
    g.setFont (scaleFont());

    // Labels read as whole Hz below 1 kHz and as whole kHz above, e.g. 2000 reads "2k"; the 20 kHz
    // label is right-justified to stay inside the window.
    for (const double hz : { 20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0 })
    {
        const float x = xOfFrequency (hz);
        g.setColour (strokeColour.withAlpha (0.08f));
        g.fillRect (x - 0.5f, plot.getY(), 1.0f, plot.getHeight());
        g.setColour (strokeColour.withAlpha (0.45f));
        const auto text = hz < 1000.0 ? juce::String ((int) hz) : juce::String ((int) (hz / 1000.0)) + "k";
        const auto box = juce::Rectangle<float> (x - 20.0f, plot.getBottom() + 3.0f, 40.0f, 12.0f);
        // The last label ends short of the window's corner, where the resize handle lies over it.
        g.drawText (text, box.withRightX (juce::jmin (box.getRight(), (float) width - resizeCornerWidth)),
                    hz >= 20000.0 ? juce::Justification::centredRight : juce::Justification::centred);
    }

    // Level grid every 30 dB, labelled in the left margin with the text ending 4 px short of the
    // plot.
    for (const float dB : { 0.0f, -30.0f, -60.0f, -90.0f })
    {
        const float y = yOfLevel (dB);
        g.setColour (strokeColour.withAlpha (0.08f));
        g.fillRect (plot.getX(), y - 0.5f, plot.getWidth(), 1.0f);
        g.setColour (strokeColour.withAlpha (0.45f));
        g.drawText (juce::String ((int) dB), juce::Rectangle<float> (2.0f, y - 6.0f, plot.getX() - 6.0f, 12.0f),
                    juce::Justification::centredRight);
    }
}

void AnalyserDrawer::drawReductionDips (juce::Graphics& g)
{
    // Band b spans edges[b] to edges[b+1]; jmin and jmax keep left at or before right even when
    // the crossovers are out of order.
    const double edges[] = { SpectrumAnalyser::lowestHz, crossoverFrequency (0), crossoverFrequency (1), crossoverFrequency (2),
                             SpectrumAnalyser::highestHz };
    const float top = yOfLevel (0.0f);

    for (int b = 0; b < 4; ++b)
    {
        // The reduction is in positive dB: 9 dB with a 36 dB dip range reaches a quarter of the
        // plot's height below the 0 dB line, and anything past 36 dB stops at the plot's bottom.
        const float reduction = reductionDb[(size_t) b];
        const float left = xOfFrequency (juce::jmin (edges[b], edges[b + 1]));
        const float right = xOfFrequency (juce::jmax (edges[b], edges[b + 1]));
        // Skips bands reducing by 0.05 dB or less (NaN included) and bands less than a pixel wide.
        if (! (reduction > 0.05f) || right - left < 1.0f)
            continue;

        // Deeper than on the level axis, so a few dB read at a glance: 36 dB fill the plot.
        const float bottom = juce::jmin (plotArea().toFloat().getBottom(), top + reduction * (float) plotArea().getHeight() / dipRangeDb);
        g.setColour (soloColour.withAlpha (0.16f));
        g.fillRect (juce::Rectangle<float>::leftTopRightBottom (left, top, right, bottom));
        g.setColour (soloColour.withAlpha (0.75f));
        // A stronger line marks the dip's depth.
        g.fillRect (left, bottom - 1.0f, right - left, 1.5f);
    }
}

void AnalyserDrawer::drawSpectrum (juce::Graphics& g, const SpectrumAnalyser& spectrum, float lineAlpha, float fillAlpha)
{
    const auto plot = plotArea().toFloat();
    const auto& levels = spectrum.getLevelsDb();

    juce::Path line;
    // One point per analyser column at the column's centre; the analysers were built with the
    // plot's width, so the columns and the pixels line up.
    for (size_t c = 0; c < levels.size(); ++c)
    {
        const float x = plot.getX() + (float) c + 0.5f, y = yOfLevel (levels[c]);
        if (c == 0)
            line.startNewSubPath (x, y);
        else
            line.lineTo (x, y);
    }

    // The fill closes the line down to the plot's bottom; the line is stroked on its own, so the
    // fill's edges carry no stroke.
    juce::Path area (line);
    area.lineTo (plot.getX() + (float) levels.size() - 0.5f, plot.getBottom());
    area.lineTo (plot.getX() + 0.5f, plot.getBottom());
    area.closeSubPath();

    g.setColour (strokeColour.withAlpha (fillAlpha));
    g.fillPath (area);
    g.setColour (strokeColour.withAlpha (lineAlpha));
    g.strokePath (line, juce::PathStrokeType (1.2f, juce::PathStrokeType::curved));
}

void AnalyserDrawer::drawHandles (juce::Graphics& g)
{
    const auto plot = plotArea().toFloat();
    g.setFont (scaleFont());

    for (int k = 0; k < 3; ++k)
    {
        const float x = xOfFrequency (crossoverFrequency (k));
        // A handle lights while it is hovered or dragged.
        const bool lit = k == hovered || k == dragged;
        g.setColour (strokeColour.withAlpha (lit ? 1.0f : 0.7f));
        g.fillRect (x - 0.75f, plot.getY(), 1.5f, plot.getHeight());

        // Each handle's frequency sits in a 44 by 13 px label, centred 8 px below the plot's top.
        const auto label = juce::Rectangle<float> (44.0f, 13.0f).withCentre ({ x, plot.getY() + 8.0f });
        g.setColour (bgColour);
        g.fillRoundedRectangle (label, 3.0f);
        g.setColour (strokeColour.withAlpha (lit ? 1.0f : 0.7f));
        g.drawRoundedRectangle (label, 3.0f, 1.0f);
        g.drawText (value_text::frequency (crossoverFrequency (k)), label, juce::Justification::centred);
    }
}

//==============================================================================
int AnalyserDrawer::handleAt (juce::Point<float> position, bool preferHigher) const
{
    // Hits count within handleReach either side of the plot and 4 px above and below it.
    if (! plotArea().toFloat().expanded (handleReach, 4.0f).contains (position))
        return -1;

    // Handles that lie on one another: the one the drag heads for (a drag to the right takes the
    // higher crossover, to the left the lower), so that they can always be pulled apart.
    int nearest = -1;
    float distance = handleReach;
    for (int k = 0; k < 3; ++k)
    {
        const float d = std::abs (position.x - xOfFrequency (crossoverFrequency (k)));
        // The 0.01 px tolerance makes equal distances tie. With two handles both 3 px away, the
        // lower one wins when no preference is given and the higher one wins with preferHigher;
        // jmin stops a slightly farther tie from widening the search.
        if (d < distance - 0.01f || (d <= distance + 0.01f && preferHigher && nearest >= 0))
        {
            nearest = k;
            distance = juce::jmin (distance, d);
        }
    }
    return nearest;
}

void AnalyserDrawer::mouseMove (const juce::MouseEvent& e)
{
    // Hovering has no direction, so stacked handles light the lowest.
    const int k = handleAt (e.position, false);
    if (k != hovered)
    {
        hovered = k;
        setMouseCursor (k >= 0 ? juce::MouseCursor::LeftRightResizeCursor : juce::MouseCursor::NormalCursor);
        repaint();
    }
}

void AnalyserDrawer::mouseExit (const juce::MouseEvent&)
{
    // During a drag the handle stays lit even when the pointer leaves the panel.
    if (hovered >= 0 && dragged < 0)
    {
        hovered = -1;
        repaint();
    }
}

void AnalyserDrawer::mouseDown (const juce::MouseEvent& e)
{
    const int k = handleAt (e.position, false);

    // A popup click opens the menu only away from the handles, and only if a handler is set.
    if (e.mods.isPopupMenu())
    {
        if (k < 0 && onMenuRequested)
            onMenuRequested();
        return;
    }

    // Which handle is taken waits for the first move: handles may lie on one another.
    pressed = k >= 0;
    pressedAt = e.position;
}

void AnalyserDrawer::mouseDrag (const juce::MouseEvent& e)
{
    if (pressed && dragged < 0)
    {
        // The handle is picked where the press happened, by the direction of the first move; if no
        // handle is there any more, `pressed` stays set and later moves try again.
        dragged = handleAt (pressedAt, e.position.x > pressedAt.x);
        if (dragged < 0)
            return;
        crossovers[(size_t) dragged]->beginGesture();
    }

    if (dragged >= 0)
        setCrossover (dragged, frequencyAtX (e.position.x));
}

void AnalyserDrawer::mouseUp (const juce::MouseEvent&)
{
    pressed = false;
    if (dragged < 0)
        return;

    // Ends the gesture that mouseDrag began on the first move.
    crossovers[(size_t) dragged]->endGesture();
    dragged = -1;
    repaint();
}

void AnalyserDrawer::mouseDoubleClick (const juce::MouseEvent& e)
{
    if (const int k = handleAt (e.position, false); k >= 0)
        openEntry (k);
}

void AnalyserDrawer::openEntry (int k)
{
    // Any entry already open closes unapplied first; `typing` records which crossover the new
    // entry edits.
    closeEntry (false);
    typing = k;

    entry = std::make_unique<juce::TextEditor>();
    entry->setFont (juce::Font (11.0f, juce::Font::bold));
    entry->setJustification (juce::Justification::centred);
    entry->setColour (juce::TextEditor::backgroundColourId, bgColour);
    entry->setColour (juce::TextEditor::textColourId, strokeColour);
    entry->setColour (juce::TextEditor::outlineColourId, strokeColour);
    entry->setColour (juce::TextEditor::focusedOutlineColourId, strokeColour);
    // Shows the value rounded to whole Hz, all selected, so that typing replaces it.
    entry->setText (juce::String (juce::roundToInt (crossoverFrequency (k))), false);
    entry->selectAll();
    entry->onReturnKey = [this] { closeEntry (true); };
    entry->onEscapeKey = [this] { closeEntry (false); };
    entry->onFocusLost = [this] { closeEntry (false); };

    const float x = xOfFrequency (crossoverFrequency (k));
    // 64 by 18 px, centred over the handle 30 px below the plot's top and kept inside the plot.
    entry->setBounds (juce::Rectangle<int> (64, 18).withCentre ({ juce::roundToInt (x), plotArea().getY() + 30 }).constrainedWithin (plotArea()));
    addAndMakeVisible (*entry);
    entry->grabKeyboardFocus();
}

void AnalyserDrawer::closeEntry (bool apply)
{
    if (entry == nullptr)
        return;

    // Taken out first: giving the focus away calls back in here.
    auto closing = std::move (entry);
    // `typing` is reset at once, so a re-entrant call finds no crossover to apply.
    const int k = std::exchange (typing, -1);

    if (apply && k >= 0)
        if (const auto hz = parseFrequency (closing->getText()))
            setCrossover (k, *hz);

    // The callbacks are cleared so that removing the editor and any later focus change cannot call
    // back in.
    closing->onReturnKey = nullptr;
    closing->onEscapeKey = nullptr;
    closing->onFocusLost = nullptr;
    removeChildComponent (closing.get());
    // The editor is deleted later from the message queue, not here, because closeEntry may be
    // running inside one of its own callbacks; the lambda holds the last owner and frees it when
    // it runs.
    juce::MessageManager::callAsync ([doomed = std::shared_ptr<juce::TextEditor> (std::move (closing))] {});
}
