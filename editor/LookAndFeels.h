#pragma once

// The control painters of the panel, in its flat line style: knobs, the bypass-style buttons (lit
// in the line colour) and the solo-style buttons (lit in the solo colour). Message thread only.

#include "editor/shadow/DropShadow.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <unordered_map>

class KnobLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    ~KnobLookAndFeel() override;

    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                           float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;

    struct KnobShadows
    {
        melatonin::DropShadow ringShadow;
        melatonin::DropShadow pointerShadow;
    };

    std::unordered_map<const juce::Slider*, KnobShadows> knobShadows;
};

class BypassButtonLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    ~BypassButtonLookAndFeel() override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;
    juce::Font getTextButtonFont (juce::TextButton&, int) override;
};

class SoloButtonLookAndFeel final : public juce::LookAndFeel_V4
{
public:
    ~SoloButtonLookAndFeel() override;
    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour&, bool, bool) override;
    juce::Font getTextButtonFont (juce::TextButton&, int) override;
};
