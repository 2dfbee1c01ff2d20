#pragma once

#include "editor/PanelLayout.h"
#include "editor/shadow/DropShadow.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <unordered_map>

//==============================================================================
/**
    The plug-in window: one fixed 728 x 340 panel, scaled uniformly (1.0 to 2.0) and centred in
    whatever size the host gives the window. The scale lives in the processor so a reopened window
    comes back at the size the last one had. Message thread only.
*/
class TarnwickAudioProcessorEditor final : public juce::AudioProcessorEditor
{
public:
    static constexpr int designWidth = panel_layout::width;
    static constexpr int designHeight = panel_layout::height;
    static constexpr double aspectRatio = 2.1411764705882352;

    explicit TarnwickAudioProcessorEditor (TarnwickAudioProcessor&);
    ~TarnwickAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    /** The panel: every control, its attachment, the meter copies and the painting. */
    class Content final : public juce::Component,
                          private juce::Timer
    {
    public:
        explicit Content (TarnwickAudioProcessor&);
        ~Content() override;

        void paint (juce::Graphics&) override;
        void resized() override;

        //==============================================================================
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

        //==============================================================================
        // Value texts, shared with the tests.
        static juce::String thresholdText (double dB);
        static juce::String frequencyText (double hz);
        static juce::String mixText (double percent);

    private:
        // Construction, by what each part builds.
        void createBandColumns();
        void createTopRow();
        void createSideColumnsAndBottomRow();
        void keepCrossoversInOrder();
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

private:
    Content content;
    TarnwickAudioProcessor& processorRef;
    bool storesScale = false;  // not while the window sizes itself from the stored scale

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarnwickAudioProcessorEditor)
};
