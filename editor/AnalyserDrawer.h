#pragma once

#include "editor/SpectrumAnalyser.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>
#include <memory>
#include <optional>

/**
    The drawer under the panel: the input spectrum (faint) and the output spectrum (bright), each
    band's present gain reduction as a shaded dip over its frequency range, and the three crossovers
    as handles to drag (or double-click to type a frequency). 728 x 180 design pixels, scaled with
    the panel.

    While it is visible it switches the processor's analyser tap on and reads it 30 times a second;
    hidden, it switches the tap off and its timer stops (the window's menu still reaches it, and a
    crossover moved elsewhere still asks it to repaint). Message thread only.
*/
class AnalyserDrawer final : public juce::Component,
                             private juce::Timer
{
public:
    static constexpr int width = 728, height = 180;

    /** The plot: spectra, dips and handles live here; the scales around it. */
    static juce::Rectangle<int> plotArea() { return { 38, 10, 680, 148 }; }

    explicit AnalyserDrawer (TarnwickAudioProcessor&);
    ~AnalyserDrawer() override;

    /** Asked for when the user right-clicks the drawer's background (the window's menu). */
    std::function<void()> onMenuRequested;

    //==============================================================================
    /** Design x of a frequency in the plot, and the frequency at an x (20 Hz to 20 kHz, log). */
    static float xOfFrequency (double hz) noexcept;
    static double frequencyAtX (float x) noexcept;
    /** Design y of a level in dBFS (-90 at the bottom of the plot, 0 at the top). */
    static float yOfLevel (float dB) noexcept;

    /** A typed frequency: "1200", "1200 Hz", "1.2k", "1.2 kHz" (any case); nothing if it is not one. */
    static std::optional<double> parseFrequency (const juce::String& text);

    /** Moves crossover k to a frequency as one host gesture (or part of the drag's), held to its
        range. The window keeps the three in order (CrossoverOrder). */
    void setCrossover (int k, double hz);

    /** Reads what the tap holds and moves the curves on (the 30 Hz tick; tests call it). */
    void refresh (double elapsedSeconds);

    const SpectrumAnalyser& getInputSpectrum() const noexcept { return input; }
    const SpectrumAnalyser& getOutputSpectrum() const noexcept { return output; }
    double crossoverFrequency (int k) const;

    /** The typing box, while a frequency is being typed. */
    juce::TextEditor* getFrequencyEntry() noexcept { return entry.get(); }

    //==============================================================================
    void paint (juce::Graphics&) override;
    void visibilityChanged() override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseDoubleClick (const juce::MouseEvent&) override;

private:
    void timerCallback() override;

    /** The handle within reach of a position, or -1; of handles lying on one another, the lowest
        or the highest. */
    int handleAt (juce::Point<float> position, bool preferHigher) const;

    void openEntry (int k);
    void closeEntry (bool apply);

    void drawScales (juce::Graphics&);
    void drawReductionDips (juce::Graphics&);
    void drawSpectrum (juce::Graphics&, const SpectrumAnalyser&, float lineAlpha, float fillAlpha);
    void drawHandles (juce::Graphics&);

    TarnwickAudioProcessor& processor;
    SpectrumAnalyser input, output;
    std::vector<float> inputSamples, outputSamples;
    std::array<float, 4> reductionDb {};

    std::array<std::unique_ptr<juce::ParameterAttachment>, 3> crossovers;
    std::array<std::atomic<float>*, 3> crossoverValues {};  // read on every paint and mouse move
    int hovered = -1, dragged = -1, typing = -1;
    bool pressed = false;  // on a handle, not yet dragged
    juce::Point<float> pressedAt;
    std::unique_ptr<juce::TextEditor> entry;

    double lastRefresh = 0.0;
};
