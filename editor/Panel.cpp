/*
 * Builds the panel: every knob, label and button, each bound to its parameter in the processor's
 * state through an attachment and drawn by one of the look-and-feels held as members. Construction
 * fills the band columns, the top row, the side columns and bottom row, the shadows and the
 * version label, copies the meters once, starts a 30 Hz timer and sets the size last. Each tick
 * copies the processor's published meter values, rewrites the value labels from their sliders,
 * brings the A/B buttons in line with the active slot and repaints. resized places every control
 * from panel_layout and rebuilds the static paths.
 */
#include "editor/Panel.h"
#include "editor/Palette.h"
#include "editor/ValueTexts.h"

#include <cmath>

using namespace tarnwick_palette;

namespace param = tarnwick::param;

namespace
{
    /** A control's parameter, by its row in the parameter table. */
    juce::String idOf (param::Index i) { return tarnwick::parameter (i).id; }
} // namespace

//==============================================================================
Panel::Panel (TarnwickAudioProcessor& p)
    : processor (&p)
{
    // The sections only create and attach controls; none of them places anything, since all
    // placing waits for resized.
    createBandColumns();
    createTopRow();
    createSideColumnsAndBottomRow();
    setUpShadows();
    createVersion();

    // The first paint shows the meters as they are, not as a fresh panel would guess them.
    copyPublishedMeters();
    // The timer starts only after the first copy, so the first paint and the first tick see the
    // same kind of values.
    startTimerHz (30);

    // Size comes last: the component starts at zero size, so this call triggers resized, which
    // needs every control and the version text to exist already.
    setSize (panel_layout::width, panel_layout::height);
}

/** Per band: name, input and output gain knobs, bypass and solo, threshold and its value. */
void Panel::createBandColumns()
{
    auto& state = processor->getParameterState();

    // b runs over the four bands; param::ofBand turns the low band's parameter row into band b's
    // row, e.g. threshLow with b 2 gives the third band's threshold.
    for (int b = 0; b < 4; ++b)
    {
        const auto band = (size_t) b;
        setUpKnob (thresholdSliders[band], false);
        // The threshold value label sits over its knob, so it lets clicks fall through to the
        // knob.
        setUpLabel (thresholdValueLabels[band], 11.0f, true);

        setUpKnob (bandInputGainSliders[band], true);
        setUpKnob (bandOutputGainSliders[band], true);

        // IN and OUT take the same bounds as their gain knobs (see resized), hence the
        // mouse-transparent labels.
        bandInputLabels[band].setText ("IN", juce::dontSendNotification);
        bandOutputLabels[band].setText ("OUT", juce::dontSendNotification);
        setUpLabel (bandInputLabels[band], 9.0f, true);
        setUpLabel (bandOutputLabels[band], 9.0f, true);

        // Each attachment is made after its slider is set up, and from then on it keeps the
        // slider's range and value in step with the parameter.
        bandInputGainAttachments[band] = std::make_unique<SliderAttachment> (state, idOf (param::ofBand (param::inGainLow, b)), bandInputGainSliders[band]);
        bandOutputGainAttachments[band] = std::make_unique<SliderAttachment> (state, idOf (param::ofBand (param::outGainLow, b)), bandOutputGainSliders[band]);

        bandNameLabels[band].setText (tarnwick::bandNames[b], juce::dontSendNotification);
        setUpLabel (bandNameLabels[band], 13.0f, false);

        setUpButton (bandBypassButtons[band], "BP", bypassButtonLookAndFeel, false);
        setUpButton (soloButtons[band], "S", soloButtonLookAndFeel, true);

        thresholdAttachments[band] = std::make_unique<SliderAttachment> (state, idOf (param::ofBand (param::threshLow, b)), thresholdSliders[band]);
        bandBypassAttachments[band] = std::make_unique<ButtonAttachment> (state, idOf (param::ofBand (param::bypassLow, b)), bandBypassButtons[band]);
        soloAttachments[band] = std::make_unique<ButtonAttachment> (state, idOf (param::ofBand (param::soloLow, b)), soloButtons[band]);

        // The placement button is built on the band's stereo parameter and gets no
        // ButtonAttachment; its toggles flag is false, so a click never flips its toggle state,
        // and its text is whatever the button reports.
        placementButtons[band] = std::make_unique<PlacementButton> (*state.getParameter (idOf (param::stereoOf (b))));
        setUpButton (*placementButtons[band], placementButtons[band]->getButtonText(), bypassButtonLookAndFeel, false, false);
    }
}

/** Bypass, the A/B slots and copy, the mode switch. */
void Panel::createTopRow()
{
    auto& state = processor->getParameterState();

    setUpButton (bypassButton, "BP", bypassButtonLookAndFeel, false);
    bypassAttachment = std::make_unique<ButtonAttachment> (state, idOf (param::bypass), bypassButton);

    setUpButton (slotAButton, "A", bypassButtonLookAndFeel, false);
    setUpButton (slotBButton, "B", bypassButtonLookAndFeel, false);
    // Sharing one radio group makes A and B exclusive: turning one on turns the other off.
    slotAButton.setRadioGroupId (676103, juce::dontSendNotification);
    slotBButton.setRadioGroupId (676103, juce::dontSendNotification);
    // Both toggles start from the processor's active slot; the timer keeps them in step
    // afterwards.
    slotAButton.setToggleState (processor->getActiveSlot() == ABSlot::A, juce::dontSendNotification);
    slotBButton.setToggleState (processor->getActiveSlot() == ABSlot::B, juce::dontSendNotification);
    // Each a step of the undo history (the knobs' gestures are recorded as they happen).
    slotAButton.onClick = [this] { processor->getUndoHistory().perform ("Switch to slot A", [this] { processor->switchToSlot (ABSlot::A); }); };
    slotBButton.onClick = [this] { processor->getUndoHistory().perform ("Switch to slot B", [this] { processor->switchToSlot (ABSlot::B); }); };

    setUpButton (copyButton, "Copy", bypassButtonLookAndFeel, false, false);
    // The undo step names the slot being overwritten: with A active it reads "Copy to slot B".
    copyButton.onClick = [this]
    {
        const auto other = processor->getActiveSlot() == ABSlot::A ? "B" : "A";
        processor->getUndoHistory().perform (juce::String ("Copy to slot ") + other, [this] { processor->copyActiveSlotToOther(); });
    };

    // The text set here is only the starting text; each tick rewrites it from the toggle state
    // that modeAttachment keeps.
    setUpButton (modeButton, "Mode: A", bypassButtonLookAndFeel, false);
    modeAttachment = std::make_unique<ButtonAttachment> (state, idOf (param::mode), modeButton);
}

/** Input and output: titles and gain knobs; along the bottom the sidechain switches, the crossover
    knobs and mix. */
void Panel::createSideColumnsAndBottomRow()
{
    auto& state = processor->getParameterState();

    setUpButton (sidechainButton, "SC", bypassButtonLookAndFeel, false);
    sidechainAttachment = std::make_unique<ButtonAttachment> (state, idOf (param::extSidechain), sidechainButton);

    // Listen uses the solo style, so its text and lit body take the solo colour.
    setUpButton (listenButton, "Listen", soloButtonLookAndFeel, true);
    listenAttachment = std::make_unique<ButtonAttachment> (state, idOf (param::listenSidechain), listenButton);

    setUpKnob (inputGainSlider, false);
    setUpLabel (inputGainValueLabel, 13.0f, true);
    setUpKnob (outputGainSlider, false);
    setUpLabel (outputGainValueLabel, 13.0f, true);
    inputGainAttachment = std::make_unique<SliderAttachment> (state, idOf (param::inputGain), inputGainSlider);
    outputGainAttachment = std::make_unique<SliderAttachment> (state, idOf (param::outputGain), outputGainSlider);

    inputTitleLabel.setText ("INPUT", juce::dontSendNotification);
    outputTitleLabel.setText ("OUTPUT", juce::dontSendNotification);
    setUpLabel (inputTitleLabel, 13.0f, false);
    setUpLabel (outputTitleLabel, 13.0f, false);

    // The three crossover knobs; their value labels use a 10 pt font and sit over the knobs.
    for (int k = 0; k < 3; ++k)
    {
        setUpKnob (crossoverSliders[(size_t) k], false);
        setUpLabel (crossoverValueLabels[(size_t) k], 10.0f, true);
        crossoverAttachments[(size_t) k] = std::make_unique<SliderAttachment> (state, idOf (param::crossover (k)), crossoverSliders[(size_t) k]);
    }

    setUpKnob (mixSlider, false);
    // Mix's value label is the smallest text on the panel, at 8 pt.
    setUpLabel (mixValueLabel, 8.0f, true);
    mixAttachment = std::make_unique<SliderAttachment> (state, idOf (param::mix), mixSlider);
}

void Panel::setUpShadows()
{
    // Every arc, knob and meter shadow uses the line colour at 0.85 alpha and a 4 px radius; only
    // the band glows differ.
    for (auto& arc : bandArcShadows)
        for (auto* shadow : { &arc.dotShadow, &arc.arcShadow })
        {
            shadow->setColor (strokeColour.withAlpha (0.85f), 0);
            shadow->setRadius (4, 0);
        }
    // The glows use the full line colour with a wider 8 px radius and a 4 px spread.
    for (auto& glow : bandGlowShadows)
    {
        glow.setColor (strokeColour, 0);
        glow.setRadius (8, 0);
        glow.setSpread (4, 0);
    }
    for (auto* meter : { &inputMeterShadows[0], &inputMeterShadows[1], &outputMeterShadows[0], &outputMeterShadows[1] })
    {
        meter->setColor (strokeColour.withAlpha (0.85f), 0);
        meter->setRadius (4, 0);
    }
}

void Panel::createVersion()
{
    // The label reads "v" followed by the plugin's version string, drawn in the line colour at
    // 0.18 alpha so it stays faint.
    versionLabel.setText (juce::String ("v") + JucePlugin_VersionString, juce::dontSendNotification);
    versionLabel.setColour (juce::Label::textColourId, strokeColour.withAlpha (0.18f));
    versionLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (versionLabel);
}

Panel::~Panel()
{
    // The timer stops first, so no tick can repaint or touch controls while the panel comes apart.
    stopTimer();

    // The look-and-feels go before the controls that use them.
    for (auto* s : { &inputGainSlider, &outputGainSlider, &mixSlider })
        s->setLookAndFeel (nullptr);
    for (auto& s : crossoverSliders)
        s.setLookAndFeel (nullptr);
    for (int b = 0; b < 4; ++b)
    {
        thresholdSliders[(size_t) b].setLookAndFeel (nullptr);
        bandInputGainSliders[(size_t) b].setLookAndFeel (nullptr);
        bandOutputGainSliders[(size_t) b].setLookAndFeel (nullptr);
        bandBypassButtons[(size_t) b].setLookAndFeel (nullptr);
        soloButtons[(size_t) b].setLookAndFeel (nullptr);
        // Every placement button is created in the constructor, so all four pointers are set by
        // now. Labels get no look-and-feel of their own and need no reset.
        placementButtons[(size_t) b]->setLookAndFeel (nullptr);
    }
    for (auto* button : { &bypassButton, &slotAButton, &slotBButton, &copyButton, &modeButton, &sidechainButton, &listenButton })
        button->setLookAndFeel (nullptr);
}

//==============================================================================
void Panel::setUpKnob (juce::Slider& s, bool withPopup)
{
    // Knobs turn with a vertical drag and show no text box; their values appear in separate
    // labels.
    s.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    s.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    // The knob sweeps 240 degrees, from 4π/3 (lower left) to 8π/3 (lower right) through the top,
    // and stops at both ends.
    s.setRotaryParameters (juce::MathConstants<float>::pi * 4.0f / 3.0f, juce::MathConstants<float>::pi * 8.0f / 3.0f, true);
    s.setLookAndFeel (&knobLookAndFeel);
    if (withPopup)
        s.setPopupDisplayEnabled (true, false, this, 2000);
    addAndMakeVisible (s);
}

void Panel::setUpLabel (juce::Label& l, float height, bool overKnob)
{
    l.setFont (juce::Font (height, juce::Font::bold));
    l.setJustificationType (juce::Justification::centred);
    l.setColour (juce::Label::textColourId, strokeColour);
    addAndMakeVisible (l);
    // A label drawn over a knob ignores the mouse, so drags reach the knob beneath it.
    if (overKnob)
        l.setInterceptsMouseClicks (false, false);
}

void Panel::setUpButton (juce::TextButton& b, const juce::String& text, juce::LookAndFeel& lnf,
                                                        bool soloStyle, bool toggles)
{
    b.setButtonText (text);
    b.setClickingTogglesState (toggles);
    // Lit text takes the background colour because a lit body fills with the accent; unlit text
    // takes the accent itself.
    b.setColour (juce::TextButton::textColourOnId, bgColour);
    b.setColour (juce::TextButton::textColourOffId, soloStyle ? soloColour : strokeColour);
    b.setLookAndFeel (&lnf);
    addAndMakeVisible (b);
}

//==============================================================================
void Panel::resized()
{
    namespace L = panel_layout;

    inputTitleLabel.setBounds (L::inputTitle());
    outputTitleLabel.setBounds (L::outputTitle());
    modeButton.setBounds (L::modeButton());
    slotAButton.setBounds (L::slotAButton());
    slotBButton.setBounds (L::slotBButton());
    copyButton.setBounds (L::copyButton());
    bypassButton.setBounds (L::bypassButton());

    inputGainSlider.setBounds (L::sideKnob (true));
    outputGainSlider.setBounds (L::sideKnob (false));
    inputGainValueLabel.setBounds (L::sideKnobValue (true));
    outputGainValueLabel.setBounds (L::sideKnobValue (false));

    for (int b = 0; b < 4; ++b)
    {
        const auto band = (size_t) b;
        bandNameLabels[band].setBounds (L::bandName (b));
        bandInputGainSliders[band].setBounds (L::bandInputGain (b));
        // The IN label shares the knob's bounds and is drawn over it, as is OUT below.
        bandInputLabels[band].setBounds (L::bandInputGain (b));
        bandBypassButtons[band].setBounds (L::bandBypass (b));
        soloButtons[band].setBounds (L::bandSolo (b));
        placementButtons[band]->setBounds (L::bandPlacement (b));
        thresholdSliders[band].setBounds (L::bandThreshold (b));
        thresholdValueLabels[band].setBounds (L::bandThresholdValue (b));
        bandOutputGainSliders[band].setBounds (L::bandOutputGain (b));
        bandOutputLabels[band].setBounds (L::bandOutputGain (b));
    }

    for (int k = 0; k < 3; ++k)
    {
        crossoverSliders[(size_t) k].setBounds (L::crossover (k));
        crossoverValueLabels[(size_t) k].setBounds (L::crossoverValue (k));
    }
    sidechainButton.setBounds (L::sidechainButton());
    listenButton.setBounds (L::listenButton());
    mixSlider.setBounds (L::mix());
    mixValueLabel.setBounds (L::mixValue());

    // The version label is as wide as its text at 11 pt plus 5 px; its height and position come
    // from the layout.
    const juce::Font versionFont (11.0f);
    versionLabel.setFont (versionFont);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (versionFont, versionLabel.getText(), 0.0f, 0.0f);
    const float textWidth = glyphs.getBoundingBox (0, -1, true).getWidth();
    versionLabel.setBounds (juce::Rectangle<int> ((int) (textWidth + 5.0f), L::versionHeight).withPosition (L::versionPosition()));

    // The static paths depend on the layout, so they are rebuilt after every control has its
    // bounds.
    buildStaticPaths();
}

//==============================================================================
void Panel::copyPublishedMeters()
{
    // Each meter value is a separate atomic load, so one copy can mix values the processor
    // published at different times.
    auto& p = *processor;

    for (size_t band = 0; band < 4; ++band)
    {
        // Per band: the present gain reduction and the band's level, in dB.
        displayedGainReductionDb[band] = p.getMeters().bandGainReductionDb[band].load (std::memory_order_acquire);
        displayedBandLevelDb[band] = p.getMeters().bandLevelDb[band].load (std::memory_order_acquire);
    }

    for (size_t side = 0; side < 2; ++side)
    {
        // Sides 0 and 1 of the input and output meters; before the first copy they hold -100 dB.
        displayedInputLevelDb[side] = p.getMeters().inputLevelDb[side].load (std::memory_order_acquire);
        displayedOutputLevelDb[side] = p.getMeters().outputLevelDb[side].load (std::memory_order_acquire);
    }
}

void Panel::timerCallback()
{
    auto& p = *processor;
    copyPublishedMeters();

    // The value texts come from the sliders, which their attachments keep in step with the
    // parameters, so host changes show up here too.
    for (size_t band = 0; band < 4; ++band)
        thresholdValueLabels[band].setText (value_text::gain (thresholdSliders[band].getValue()), juce::dontSendNotification);

    for (int k = 0; k < 3; ++k)
        crossoverValueLabels[(size_t) k].setText (value_text::frequency (crossoverSliders[(size_t) k].getValue()), juce::dontSendNotification);

    mixValueLabel.setText (value_text::mix (mixSlider.getValue()), juce::dontSendNotification);

    inputGainValueLabel.setText (value_text::gain (inputGainSlider.getValue()), juce::dontSendNotification);
    outputGainValueLabel.setText (value_text::gain (outputGainSlider.getValue()), juce::dontSendNotification);

    const auto slot = p.getActiveSlot();
    // A is lit unless B is active, so exactly one of the two is lit even after a switch made
    // elsewhere, such as an undo.
    slotAButton.setToggleState (slot != ABSlot::B, juce::dontSendNotification);
    slotBButton.setToggleState (slot == ABSlot::B, juce::dontSendNotification);

    // The text follows the toggle state, which modeAttachment keeps in step with the mode
    // parameter.
    modeButton.setButtonText (modeButton.getToggleState() ? "Mode: B" : "Mode: A");

    // The whole panel repaints on each tick, 30 times a second.
    repaint();
}
