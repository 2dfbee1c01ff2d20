#pragma once

#include "editor/CrossoverOrder.h"
#include "editor/PanelLayout.h"
#include "editor/shadow/DropShadow.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <unordered_map>

class AnalyserDrawer;

//==============================================================================
/**
    The plug-in window: one fixed 728 x 340 panel, scaled uniformly (1.0 to 2.0) and centred in
    whatever size the host gives the window. The scale and whether the drawer is open live in the
    processor's WindowState, so a reopened window comes back as the last one was; the window shows
    what that says, and follows it when a restored session changes it.

    Under the panel an analyser drawer can be opened (the window grows by 728 x 180 at its scale);
    a menu on the panel's background reaches it, the window's size, the factory presets and the
    settings. Closed, the window is exactly the panel. Message thread only.
*/
class TarnwickAudioProcessorEditor final : public juce::AudioProcessorEditor,
                                           public juce::TextDragAndDropTarget,
                                           private WindowState::Listener
{
public:
    static constexpr int designWidth = panel_layout::width;
    static constexpr int designHeight = panel_layout::height;
    static constexpr int drawerHeight = 180;
    static constexpr double aspectRatio = 2.1411764705882352;

    explicit TarnwickAudioProcessorEditor (TarnwickAudioProcessor&);
    ~TarnwickAudioProcessorEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    //==============================================================================
    /** Opens or closes the analyser drawer, growing or shrinking the window at its scale. */
    void showAnalyser (bool shouldShow);
    bool isAnalyserShown() const noexcept;
    AnalyserDrawer& getDrawer() noexcept { return *drawer; }

    /** Sizes the window to a scale (1 to 2) of the panel, with the drawer if it is open. */
    void setWindowScale (float scale);

    /** The menu as it would open now, and what choosing an item does. */
    juce::PopupMenu createMenu();
    void menuItemChosen (int itemId);

    /** Opens the menu at the mouse (or, from the keyboard, at the panel's centre). */
    void showMenu (bool atMouse);

    /** Takes settings from a text (pasted or dropped), or says in the window why not. */
    void pasteSettingsFrom (const juce::String& text);

    /** The short message the window shows (a refused paste), or empty when none is showing. */
    juce::String getMessage() const;

    void mouseDown (const juce::MouseEvent&) override;
    bool keyPressed (const juce::KeyPress&) override;

    bool isInterestedInTextDrag (const juce::String&) override { return true; }
    void textDropped (const juce::String& text, int, int) override { pasteSettingsFrom (text); }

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

    /** The panel: every control of the fixed 728 x 340 design. */
    Content& getPanel() noexcept { return content; }

private:
    /** A restored session opened or closed the drawer: the window follows. */
    void windowStateChanged() override;

    /** The size limits and the aspect ratio for the panel, with the drawer while it is open. */
    void applySizeLimits();
    int designHeightShown() const noexcept { return designHeight + (isAnalyserShown() ? drawerHeight : 0); }

    /** A short message over the bottom of the panel, gone after a few seconds. */
    void showMessage (const juce::String& text);

    /** The size limits and the aspect ratio; of the sizes that keep the ratio, never one larger
        than was asked for. (A host that will not shrink its window after the drawer closes offers
        more height than the panel needs; kept to the ratio by width, the window would outgrow the
        host's and be cut off. Fitted inside, the panel shows whole.) */
    struct SizeLimits final : juce::ComponentBoundsConstrainer
    {
        void checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous, const juce::Rectangle<int>& limits,
                          bool stretchingTop, bool stretchingLeft, bool stretchingBottom, bool stretchingRight) override;
    };

    /** The message label; it hides itself a few seconds after it was last shown. Its own timer, not
        a posted callback, so nothing outlives the window. */
    struct MessageLabel final : juce::Label, private juce::Timer
    {
        void show (const juce::String& text);
        void timerCallback() override;
    };

    SizeLimits sizeLimits;
    Content content;
    TarnwickAudioProcessor& processorRef;
    CrossoverOrder crossoverOrder;
    std::unique_ptr<AnalyserDrawer> drawer;
    MessageLabel message;
    bool storesScale = false;  // not while the window sizes itself from the stored scale

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TarnwickAudioProcessorEditor)
};
