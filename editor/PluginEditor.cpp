#include "editor/PluginEditor.h"
#include "editor/AnalyserDrawer.h"
#include "editor/Palette.h"
#include "editor/PanelLayout.h"
#include "editor/ValueTexts.h"
#include "editor/WindowMenu.h"
#include "plugin/FactoryPresets.h"

#include <cmath>

using namespace tarnwick_palette;

namespace param = tarnwick::param;

namespace
{
    /** A control's parameter, by its row in the parameter table. */
    juce::String idOf (param::Index i) { return tarnwick::parameter (i).id; }
} // namespace

//==============================================================================
// The processor's window is made here, on the window's side: the processor's own code never
// includes the window.
juce::AudioProcessorEditor* TarnwickAudioProcessor::createEditor()
{
    return new TarnwickAudioProcessorEditor (*this);
}

//==============================================================================
TarnwickAudioProcessorEditor::TarnwickAudioProcessorEditor (TarnwickAudioProcessor& p)
    : AudioProcessorEditor (p), content (p), processorRef (p), crossoverOrder (p), drawer (std::make_unique<AnalyserDrawer> (p))
{
    addAndMakeVisible (content);

    // Read before the limits are applied: applying them resizes, and every resize stores a scale.
    // A restored session may carry any positive scale; the window only knows 1x to 2x.
    const float scale = juce::jlimit (1.0f, 2.0f, p.getEditorScale());

    content.setBounds (0, 0, designWidth, designHeight);
    content.setWantsKeyboardFocus (true);  // the menu key reaches the window through the panel
    content.addMouseListener (this, true); // a right-click on the panel's background opens the menu

    drawer->setBounds (0, designHeight, designWidth, drawerHeight);
    drawer->onMenuRequested = [this] { showMenu (true); };
    addChildComponent (*drawer);
    drawer->setVisible (p.isAnalyserOpen());

    message.setColour (juce::Label::textColourId, strokeColour);
    message.setColour (juce::Label::backgroundColourId, bgColour.withAlpha (0.92f));
    message.setColour (juce::Label::outlineColourId, strokeColour.withAlpha (0.6f));
    message.setJustificationType (juce::Justification::centred);
    message.setFont (juce::Font (12.0f, juce::Font::bold));
    message.setInterceptsMouseClicks (false, false);
    addChildComponent (message);

    applySizeLimits();
    setConstrainer (&sizeLimits);
    setResizable (true, true);

    setSize ((int) (scale * (float) designWidth), (int) (scale * (float) designHeightShown()));

    // The sizes above are whole pixels, so the scale resized() would work out from them is a hair
    // below the stored one, and a window reopened again and again would lose a pixel each time.
    // The stored scale is the one the window opened at; only the user's resizes change it.
    processorRef.setEditorScale (scale);
    storesScale = true;

    processorRef.getWindowState().addListener (this);
}

TarnwickAudioProcessorEditor::~TarnwickAudioProcessorEditor()
{
    processorRef.getWindowState().removeListener (this);
    content.removeMouseListener (this);
}

void TarnwickAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (bgColour);
}

void TarnwickAudioProcessorEditor::resized()
{
    const float w = (float) getWidth(), h = (float) getHeight();
    const float designH = (float) designHeightShown();
    const float scale = juce::jmin (w / (float) designWidth, h / designH);

    const auto transform = juce::AffineTransform::scale (scale)
                               .translated ((w - scale * (float) designWidth) * 0.5f, (h - scale * designH) * 0.5f);
    content.setTransform (transform);
    drawer->setTransform (transform);

    message.setBounds (juce::Rectangle<int> (300, 24).withCentre ({ designWidth / 2, designHeight - 30 }));
    message.setTransform (transform);

    if (storesScale)
        processorRef.setEditorScale (scale);
}

void TarnwickAudioProcessorEditor::applySizeLimits()
{
    const int h = designHeightShown();
    sizeLimits.setSizeLimits (designWidth, h, designWidth * 2, h * 2);
    sizeLimits.setFixedAspectRatio (isAnalyserShown() ? (double) designWidth / (double) h : aspectRatio);

    if (getConstrainer() == &sizeLimits)
        setBoundsConstrained (getBounds());
}

void TarnwickAudioProcessorEditor::SizeLimits::checkBounds (juce::Rectangle<int>& bounds, const juce::Rectangle<int>& previous,
                                                           const juce::Rectangle<int>& limits, bool stretchingTop, bool stretchingLeft,
                                                           bool stretchingBottom, bool stretchingRight)
{
    const auto asked = bounds;
    ComponentBoundsConstrainer::checkBounds (bounds, previous, limits, stretchingTop, stretchingLeft, stretchingBottom, stretchingRight);

    const double ratio = getFixedAspectRatio();
    if (ratio <= 0.0 || (bounds.getWidth() <= asked.getWidth() && bounds.getHeight() <= asked.getHeight()))
        return;

    // Grown past what was asked for: the largest size of the ratio inside it, within the limits.
    const int w = juce::jlimit (getMinimumWidth(), getMaximumWidth(), juce::jmin (asked.getWidth(), juce::roundToInt (asked.getHeight() * ratio)));
    const int h = juce::roundToInt (w / ratio);
    if (h < getMinimumHeight() || h > getMaximumHeight())
        return;

    // Where it sits: the edge that was not dragged stays where it was asked to be.
    bounds = { stretchingLeft ? asked.getRight() - w : asked.getX(), stretchingTop ? asked.getBottom() - h : asked.getY(), w, h };
}

void TarnwickAudioProcessorEditor::setWindowScale (float newScale)
{
    const float scale = juce::jlimit (1.0f, 2.0f, newScale);
    storesScale = false;
    setSize ((int) (scale * (float) designWidth), (int) (scale * (float) designHeightShown()));
    resized();
    processorRef.setEditorScale (scale);
    storesScale = true;
}

bool TarnwickAudioProcessorEditor::isAnalyserShown() const noexcept
{
    return drawer->isVisible();
}

void TarnwickAudioProcessorEditor::showAnalyser (bool shouldShow)
{
    processorRef.setAnalyserOpen (shouldShow);
    if (shouldShow == isAnalyserShown())
        return;

    const float scale = juce::jlimit (1.0f, 2.0f, processorRef.getEditorScale());
    storesScale = false;
    drawer->setVisible (shouldShow);
    applySizeLimits();
    storesScale = true;
    setWindowScale (scale);
}

void TarnwickAudioProcessorEditor::windowStateChanged()
{
    if (processorRef.isAnalyserOpen() != isAnalyserShown())
        showAnalyser (processorRef.isAnalyserOpen());
}

//==============================================================================
juce::PopupMenu TarnwickAudioProcessorEditor::createMenu()
{
    juce::StringArray presets;
    for (const auto& preset : tarnwick::factoryPresets())
        presets.add (preset.name);
    return window_menu::create (presets, processorRef.getEditorScale(), isAnalyserShown());
}

void TarnwickAudioProcessorEditor::menuItemChosen (int itemId)
{
    using namespace window_menu;
    const auto& presets = tarnwick::factoryPresets();

    if (itemId >= firstFactoryPreset && itemId < firstFactoryPreset + (int) presets.size())
    {
        if (const auto applied = tarnwick::applyFactoryPreset (processorRef.getSettings(), presets[(size_t) (itemId - firstFactoryPreset)]); applied.failed())
            showMessage (applied.getErrorMessage());
    }
    else if (itemId >= firstWindowSize && itemId < firstWindowSize + (int) windowScales.size())
        setWindowScale (windowScales[(size_t) (itemId - firstWindowSize)]);
    else if (itemId == analyser)
        showAnalyser (! isAnalyserShown());
    else if (itemId == copySettings)
        juce::SystemClipboard::copyTextToClipboard (processorRef.getSettingsText());
    else if (itemId == pasteSettings)
        pasteSettingsFrom (juce::SystemClipboard::getTextFromClipboard());
    else if (itemId == resetToDefaults)
        processorRef.resetToDefaults();
}

void TarnwickAudioProcessorEditor::showMenu (bool atMouse)
{
    auto options = juce::PopupMenu::Options().withParentComponent (this);
    options = atMouse ? options.withMousePosition()
                      : options.withTargetScreenArea (content.getScreenBounds().withSizeKeepingCentre (1, 1));

    createMenu().showMenuAsync (options, [safe = juce::Component::SafePointer<TarnwickAudioProcessorEditor> (this)] (int itemId)
    {
        if (safe != nullptr && itemId != 0)
            safe->menuItemChosen (itemId);
    });
}

void TarnwickAudioProcessorEditor::pasteSettingsFrom (const juce::String& text)
{
    if (const auto result = processorRef.pasteSettings (text); result.failed())
        showMessage ("Not pasted: " + result.getErrorMessage());
}

void TarnwickAudioProcessorEditor::showMessage (const juce::String& text)
{
    message.show (text);
}

void TarnwickAudioProcessorEditor::MessageLabel::show (const juce::String& text)
{
    setText (text, juce::dontSendNotification);
    setVisible (true);
    toFront (false);
    startTimer (4000);
}

void TarnwickAudioProcessorEditor::MessageLabel::timerCallback()
{
    stopTimer();
    setVisible (false);
}

juce::String TarnwickAudioProcessorEditor::getMessage() const
{
    return message.isVisible() ? message.getText() : juce::String();
}

void TarnwickAudioProcessorEditor::mouseDown (const juce::MouseEvent& e)
{
    // The panel's background, its labels, or the margins around it: not a control.
    const auto* target = e.eventComponent;
    const bool background = target == this || target == &content || dynamic_cast<const juce::Label*> (target) != nullptr;

    if (e.mods.isPopupMenu() && background)
        showMenu (true);
}

bool TarnwickAudioProcessorEditor::keyPressed (const juce::KeyPress& key)
{
    if (! window_menu::isMenuKey (key))
        return false;

    showMenu (false);
    return true;
}

//==============================================================================
TarnwickAudioProcessorEditor::Content::Content (TarnwickAudioProcessor& p)
    : processor (&p)
{
    createBandColumns();
    createTopRow();
    createSideColumnsAndBottomRow();
    setUpShadows();
    createVersion();

    // The first paint shows the meters as they are, not as a fresh panel would guess them.
    copyPublishedMeters();
    startTimerHz (30);

    setSize (designWidth, designHeight);
}

/** Per band: name, input and output gain knobs, bypass and solo, threshold and its value. */
void TarnwickAudioProcessorEditor::Content::createBandColumns()
{
    auto& state = processor->parameters;

    for (int b = 0; b < 4; ++b)
    {
        const auto band = (size_t) b;
        setUpKnob (thresholdSliders[band], false);
        setUpLabel (thresholdValueLabels[band], 11.0f, true);

        setUpKnob (bandInputGainSliders[band], true);
        setUpKnob (bandOutputGainSliders[band], true);

        bandInputLabels[band].setText ("IN", juce::dontSendNotification);
        bandOutputLabels[band].setText ("OUT", juce::dontSendNotification);
        setUpLabel (bandInputLabels[band], 9.0f, true);
        setUpLabel (bandOutputLabels[band], 9.0f, true);

        bandInputGainAttachments[band] = std::make_unique<SliderAttachment> (state, idOf (param::ofBand (param::inGainLow, b)), bandInputGainSliders[band]);
        bandOutputGainAttachments[band] = std::make_unique<SliderAttachment> (state, idOf (param::ofBand (param::outGainLow, b)), bandOutputGainSliders[band]);

        bandNameLabels[band].setText (tarnwick::bandNames[b], juce::dontSendNotification);
        setUpLabel (bandNameLabels[band], 13.0f, false);

        setUpButton (bandBypassButtons[band], "BP", bypassButtonLookAndFeel, false);
        setUpButton (soloButtons[band], "S", soloButtonLookAndFeel, true);

        thresholdAttachments[band] = std::make_unique<SliderAttachment> (state, idOf (param::ofBand (param::threshLow, b)), thresholdSliders[band]);
        bandBypassAttachments[band] = std::make_unique<ButtonAttachment> (state, idOf (param::ofBand (param::bypassLow, b)), bandBypassButtons[band]);
        soloAttachments[band] = std::make_unique<ButtonAttachment> (state, idOf (param::ofBand (param::soloLow, b)), soloButtons[band]);
    }
}

/** Bypass, the A/B slots and copy, the mode switch. */
void TarnwickAudioProcessorEditor::Content::createTopRow()
{
    auto& state = processor->parameters;

    setUpButton (bypassButton, "BP", bypassButtonLookAndFeel, false);
    bypassAttachment = std::make_unique<ButtonAttachment> (state, idOf (param::bypass), bypassButton);

    setUpButton (slotAButton, "A", bypassButtonLookAndFeel, false);
    setUpButton (slotBButton, "B", bypassButtonLookAndFeel, false);
    slotAButton.setRadioGroupId (676103, juce::dontSendNotification);
    slotBButton.setRadioGroupId (676103, juce::dontSendNotification);
    slotAButton.setToggleState (processor->getActiveSlot() == ABSlot::A, juce::dontSendNotification);
    slotBButton.setToggleState (processor->getActiveSlot() == ABSlot::B, juce::dontSendNotification);
    slotAButton.onClick = [this] { processor->switchToSlot (ABSlot::A); };
    slotBButton.onClick = [this] { processor->switchToSlot (ABSlot::B); };

    setUpButton (copyButton, "Copy", bypassButtonLookAndFeel, false, false);
    copyButton.onClick = [this] { processor->copyActiveSlotToOther(); };

    setUpButton (modeButton, "Mode: A", bypassButtonLookAndFeel, false);
    modeAttachment = std::make_unique<ButtonAttachment> (state, idOf (param::mode), modeButton);
}

/** Input and output: titles and gain knobs; along the bottom the sidechain switches, the crossover
    knobs and mix. */
void TarnwickAudioProcessorEditor::Content::createSideColumnsAndBottomRow()
{
    auto& state = processor->parameters;

    setUpButton (sidechainButton, "SC", bypassButtonLookAndFeel, false);
    sidechainAttachment = std::make_unique<ButtonAttachment> (state, idOf (param::extSidechain), sidechainButton);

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

    for (int k = 0; k < 3; ++k)
    {
        setUpKnob (crossoverSliders[(size_t) k], false);
        setUpLabel (crossoverValueLabels[(size_t) k], 10.0f, true);
        crossoverAttachments[(size_t) k] = std::make_unique<SliderAttachment> (state, idOf (param::crossover (k)), crossoverSliders[(size_t) k]);
    }

    setUpKnob (mixSlider, false);
    setUpLabel (mixValueLabel, 8.0f, true);
    mixAttachment = std::make_unique<SliderAttachment> (state, idOf (param::mix), mixSlider);
}

void TarnwickAudioProcessorEditor::Content::setUpShadows()
{
    for (auto& arc : bandArcShadows)
        for (auto* shadow : { &arc.dotShadow, &arc.arcShadow })
        {
            shadow->setColor (strokeColour.withAlpha (0.85f), 0);
            shadow->setRadius (4, 0);
        }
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

void TarnwickAudioProcessorEditor::Content::createVersion()
{
    versionLabel.setText (juce::String ("v") + JucePlugin_VersionString, juce::dontSendNotification);
    versionLabel.setColour (juce::Label::textColourId, strokeColour.withAlpha (0.18f));
    versionLabel.setJustificationType (juce::Justification::centred);
    addAndMakeVisible (versionLabel);
}

TarnwickAudioProcessorEditor::Content::~Content()
{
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
    }
    for (auto* button : { &bypassButton, &slotAButton, &slotBButton, &copyButton, &modeButton, &sidechainButton, &listenButton })
        button->setLookAndFeel (nullptr);
}

//==============================================================================
void TarnwickAudioProcessorEditor::Content::setUpKnob (juce::Slider& s, bool withPopup)
{
    s.setSliderStyle (juce::Slider::RotaryVerticalDrag);
    s.setTextBoxStyle (juce::Slider::NoTextBox, false, 0, 0);
    s.setRotaryParameters (juce::MathConstants<float>::pi * 4.0f / 3.0f, juce::MathConstants<float>::pi * 8.0f / 3.0f, true);
    s.setLookAndFeel (&knobLookAndFeel);
    if (withPopup)
        s.setPopupDisplayEnabled (true, false, this, 2000);
    addAndMakeVisible (s);
}

void TarnwickAudioProcessorEditor::Content::setUpLabel (juce::Label& l, float height, bool overKnob)
{
    l.setFont (juce::Font (height, juce::Font::bold));
    l.setJustificationType (juce::Justification::centred);
    l.setColour (juce::Label::textColourId, strokeColour);
    addAndMakeVisible (l);
    if (overKnob)
        l.setInterceptsMouseClicks (false, false);
}

void TarnwickAudioProcessorEditor::Content::setUpButton (juce::TextButton& b, const juce::String& text, juce::LookAndFeel& lnf,
                                                        bool soloStyle, bool toggles)
{
    b.setButtonText (text);
    b.setClickingTogglesState (toggles);
    b.setColour (juce::TextButton::textColourOnId, bgColour);
    b.setColour (juce::TextButton::textColourOffId, soloStyle ? soloColour : strokeColour);
    b.setLookAndFeel (&lnf);
    addAndMakeVisible (b);
}

//==============================================================================
void TarnwickAudioProcessorEditor::Content::resized()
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
        bandInputLabels[band].setBounds (L::bandInputGain (b));
        bandBypassButtons[band].setBounds (L::bandBypass (b));
        soloButtons[band].setBounds (L::bandSolo (b));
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

    const juce::Font versionFont (11.0f);
    versionLabel.setFont (versionFont);
    juce::GlyphArrangement glyphs;
    glyphs.addLineOfText (versionFont, versionLabel.getText(), 0.0f, 0.0f);
    const float textWidth = glyphs.getBoundingBox (0, -1, true).getWidth();
    versionLabel.setBounds (juce::Rectangle<int> ((int) (textWidth + 5.0f), L::versionHeight).withPosition (L::versionPosition()));

    buildStaticPaths();
}

//==============================================================================
void TarnwickAudioProcessorEditor::Content::copyPublishedMeters()
{
    auto& p = *processor;

    for (size_t band = 0; band < 4; ++band)
    {
        displayedGainReductionDb[band] = p.meters.bandGainReductionDb[band].load (std::memory_order_acquire);
        displayedBandLevelDb[band] = p.meters.bandLevelDb[band].load (std::memory_order_acquire);
    }

    for (size_t side = 0; side < 2; ++side)
    {
        displayedInputLevelDb[side] = p.meters.inputLevelDb[side].load (std::memory_order_acquire);
        displayedOutputLevelDb[side] = p.meters.outputLevelDb[side].load (std::memory_order_acquire);
    }
}

void TarnwickAudioProcessorEditor::Content::timerCallback()
{
    auto& p = *processor;
    copyPublishedMeters();

    for (size_t band = 0; band < 4; ++band)
        thresholdValueLabels[band].setText (value_text::gain (thresholdSliders[band].getValue()), juce::dontSendNotification);

    for (int k = 0; k < 3; ++k)
        crossoverValueLabels[(size_t) k].setText (value_text::frequency (crossoverSliders[(size_t) k].getValue()), juce::dontSendNotification);

    mixValueLabel.setText (value_text::mix (mixSlider.getValue()), juce::dontSendNotification);

    inputGainValueLabel.setText (value_text::gain (inputGainSlider.getValue()), juce::dontSendNotification);
    outputGainValueLabel.setText (value_text::gain (outputGainSlider.getValue()), juce::dontSendNotification);

    const auto slot = p.getActiveSlot();
    slotAButton.setToggleState (slot != ABSlot::B, juce::dontSendNotification);
    slotBButton.setToggleState (slot == ABSlot::B, juce::dontSendNotification);

    modeButton.setButtonText (modeButton.getToggleState() ? "Mode: B" : "Mode: A");

    repaint();
}
