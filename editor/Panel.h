#pragma once

#include "editor/LookAndFeels.h"
#include "editor/PanelLayout.h"
#include "editor/PlacementButton.h"
#include "editor/shadow/DropShadow.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>

//==============================================================================
/**
    The panel: the fixed 728 x 340 design the window scales. Every control and its attachment to
    its parameter, the copies of the published meters, and the painting (PanelPainting.cpp); where
    things sit is in PanelLayout.h. The window knows it as TarnwickAudioProcessorEditor::Content.
    Message thread only.
*/
class Panel final : public juce::Component,
                    private juce::Timer
{
public:
    explicit Panel (TarnwickAudioProcessor&);
    ~Panel() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    struct BandArcShadows
    {
        melatonin::DropShadow dotShadow;
        melatonin::DropShadow arcShadow;
    };

    //==============================================================================
    // Painting; where things sit is in PanelLayout.h.
    void drawBandArc (juce::Graphics&, int band, float gainReductionDb);
    void drawVUMeter (juce::Graphics&, juce::Rectangle<int> area, float levelA, float levelB,
                      melatonin::DropShadow& shadowA, melatonin::DropShadow& shadowB);
    static const juce::Font& getLogoFont();

    /** Copies the published meter values and refreshes the value texts; the 30 Hz tick. */
    void timerCallback() override;

    /** The processor's published meter values into the displayed ones. */
    void copyPublishedMeters();

    //==============================================================================
    juce::Label versionLabel;
    TarnwickAudioProcessor* processor;

    std::array<juce::Slider, 4> thresholdSliders, bandInputGainSliders, bandOutputGainSliders;
    std::array<juce::Label, 4> thresholdValueLabels, bandNameLabels, bandInputLabels, bandOutputLabels;
    std::array<juce::TextButton, 4> bandBypassButtons, soloButtons;
    std::array<std::unique_ptr<PlacementButton>, 4> placementButtons;

    using SliderAttachment = juce::AudioProcessorValueTreeState::SliderAttachment;
    using ButtonAttachment = juce::AudioProcessorValueTreeState::ButtonAttachment;

    std::array<std::unique_ptr<SliderAttachment>, 4> thresholdAttachments, bandInputGainAttachments, bandOutputGainAttachments;
    std::array<std::unique_ptr<ButtonAttachment>, 4> bandBypassAttachments, soloAttachments;

    juce::TextButton bypassButton;
    std::unique_ptr<ButtonAttachment> bypassAttachment;
    juce::TextButton slotAButton, slotBButton, copyButton, modeButton;
    std::unique_ptr<ButtonAttachment> modeAttachment;
    juce::TextButton sidechainButton, listenButton;
    std::unique_ptr<ButtonAttachment> sidechainAttachment, listenAttachment;

    juce::Slider inputGainSlider, outputGainSlider;
    juce::Label inputGainValueLabel, outputGainValueLabel, inputTitleLabel, outputTitleLabel;
    std::unique_ptr<SliderAttachment> inputGainAttachment, outputGainAttachment;
    std::array<float, 2> displayedInputLevelDb { -100.0f, -100.0f }, displayedOutputLevelDb { -100.0f, -100.0f };

    std::array<juce::Slider, 3> crossoverSliders;
    std::array<juce::Label, 3> crossoverValueLabels;
    std::array<std::unique_ptr<SliderAttachment>, 3> crossoverAttachments;

    juce::Slider mixSlider;
    juce::Label mixValueLabel;
    std::unique_ptr<SliderAttachment> mixAttachment;

    KnobLookAndFeel knobLookAndFeel;
    BypassButtonLookAndFeel bypassButtonLookAndFeel;
    SoloButtonLookAndFeel soloButtonLookAndFeel;

    std::array<float, 4> displayedGainReductionDb {}, displayedBandLevelDb {};

    std::array<BandArcShadows, 4> bandArcShadows;
    std::array<melatonin::DropShadow, 4> bandGlowShadows;
    std::array<melatonin::DropShadow, 2> inputMeterShadows, outputMeterShadows;

private:
    // Construction, by what each part builds.
    void createBandColumns();
    void createTopRow();
    void createSideColumnsAndBottomRow();
    void setUpShadows();
    void createVersion();

    void setUpKnob (juce::Slider&, bool withPopup);
    void setUpLabel (juce::Label&, float height, bool overKnob);
    void setUpButton (juce::TextButton&, const juce::String& text, juce::LookAndFeel&, bool soloStyle, bool toggles = true);
    void buildStaticPaths();

    void drawBackground (juce::Graphics&);

    // Shapes that never change, built once with the layout.
    juce::Path bandFramesPath, globalFramesPath, arcTrackPath[4];
    juce::Path glowPaths[4];

    // The radial background costs a square root per pixel; it is rendered once per device scale.
    juce::Image backgroundImage;
    float backgroundScale = 0.0f;
};
