/*
 * A PresetDialog shows one question at a time. askForName and askToConfirm store the answer in
 * onAccept and call open, which sets the question, the button text and whether the name field
 * shows, then brings the dialog forward, lays it out and focuses it. accept takes the stored
 * answer out, hides the dialog and then runs the answer; cancel drops the answer and hides the
 * dialog. Enter and Escape reach accept and cancel through keyPressed when the dialog itself has
 * focus, or through the name field's handlers when the field has it.
 */
#include "editor/PresetDialog.h"

#include "editor/Palette.h"
#include "plugin/settings/PresetFiles.h"

using namespace tarnwick_palette;

PresetDialog::PresetDialog()
{
    // A yes-or-no question shows no field, so the dialog itself must take focus to get Enter and
    // Escape in keyPressed.
    setWantsKeyboardFocus (true);
    // Clicks on the dialog or its buttons stop here rather than reaching the panel beneath.
    setInterceptsMouseClicks (true, true);

    questionLabel.setColour (juce::Label::textColourId, strokeColour);
    questionLabel.setFont (juce::Font (13.0f, juce::Font::bold));
    questionLabel.setJustificationType (juce::Justification::centredLeft);
    addAndMakeVisible (questionLabel);

    nameField.setColour (juce::TextEditor::backgroundColourId, bgColour.brighter (0.08f));
    nameField.setColour (juce::TextEditor::textColourId, strokeColour);
    nameField.setColour (juce::TextEditor::outlineColourId, strokeColour.withAlpha (0.5f));
    nameField.setColour (juce::TextEditor::focusedOutlineColourId, strokeColour);
    nameField.setColour (juce::TextEditor::highlightColourId, strokeColour.withAlpha (0.35f));
    nameField.setColour (juce::CaretComponent::caretColourId, strokeColour);
    nameField.setFont (juce::Font (14.0f));
    // The field takes at most preset_files::maxNameLength characters.
    nameField.setInputRestrictions (tarnwick::preset_files::maxNameLength);
    // The field tells of Enter through a message: one left over from a question already answered
    // must not answer the next (a "Replace?" nobody saw).
    nameField.onReturnKey = [this] { if (isVisible() && nameField.isVisible()) accept(); };
    nameField.onEscapeKey = [this] { if (isVisible() && nameField.isVisible()) cancel(); };
    // Added hidden; open shows it only for a question that wants a name.
    addChildComponent (nameField);

    for (auto* button : { &okButton, &cancelButton })
    {
        button->setColour (juce::TextButton::buttonColourId, bgColour.brighter (0.08f));
        button->setColour (juce::TextButton::textColourOffId, strokeColour);
        button->setColour (juce::ComboBox::outlineColourId, strokeColour.withAlpha (0.6f));
        addAndMakeVisible (*button);
    }
    okButton.onClick = [this] { accept(); };
    cancelButton.onClick = [this] { cancel(); };

    // A fixed size; the dialog's position is left to its parent.
    setSize (width, height);
}

void PresetDialog::open (const juce::String& question, const juce::String& okText, bool withName)
{
    questionLabel.setText (question, juce::dontSendNotification);
    okButton.setButtonText (okText);
    nameField.setVisible (withName);
    setVisible (true);
    // Brought over the panel without taking focus, because the focus is chosen below by the kind
    // of question.
    toFront (false);
    // Called directly because showing or hiding the field leaves the dialog's size unchanged, so
    // nothing else would lay it out again.
    resized();

    // Focus can only be grabbed once the dialog is on screen; if the window is not showing, this
    // step is skipped.
    if (isShowing())
    {
        if (withName)
            nameField.grabKeyboardFocus();
        else
            grabKeyboardFocus();
    }
}

void PresetDialog::askForName (const juce::String& question, const juce::String& initialName, const juce::String& okText,
                               std::function<void (const juce::String&)> onName)
{
    // Selected whole, so typing replaces the suggested name instead of adding to it.
    nameField.setText (initialName, false);
    nameField.selectAll();
    // The name is read when the question is answered, not when it is asked.
    onAccept = [this, onName = std::move (onName)] { onName (nameField.getText()); };
    open (question, okText, true);
}

void PresetDialog::askToConfirm (const juce::String& question, const juce::String& okText, std::function<void()> onConfirm)
{
    // A new question replaces an unanswered one; the earlier answer never runs.
    onAccept = std::move (onConfirm);
    open (question, okText, false);
}

void PresetDialog::cancel()
{
    // Cleared so that a later accept with nothing asked does nothing.
    onAccept = nullptr;
    setVisible (false);
}

void PresetDialog::accept()
{
    // Closed before the answer runs: the answer may ask the next question (replace?).
    auto answer = std::move (onAccept);
    onAccept = nullptr;
    setVisible (false);
    if (answer != nullptr)
        answer();
}

bool PresetDialog::keyPressed (const juce::KeyPress& key)
{
    if (key == juce::KeyPress::returnKey)
        accept();
    else if (key == juce::KeyPress::escapeKey)
        cancel();
    else
        return false;
    // Only Enter and Escape are consumed; every other key returns false above and goes on to the
    // parent.
    return true;
}

void PresetDialog::paint (juce::Graphics& g)
{
    // Inset half a pixel so the one-pixel outline lies on pixel centres inside the bounds.
    const auto area = getLocalBounds().toFloat().reduced (0.5f);
    g.setColour (bgColour.withAlpha (0.97f));
    g.fillRoundedRectangle (area, 6.0f);
    g.setColour (strokeColour.withAlpha (0.7f));
    g.drawRoundedRectangle (area, 6.0f, 1.0f);
}

void PresetDialog::resized()
{
    // At 340 x 104 this leaves 312 x 84; the label's 22, the gap of 4, the field's 26 and the
    // buttons' 24 add up to 76, so all of them fit.
    auto area = getLocalBounds().reduced (14, 10);
    questionLabel.setBounds (area.removeFromTop (22));
    area.removeFromTop (4);
    if (nameField.isVisible())
        nameField.setBounds (area.removeFromTop (26));

    auto buttons = area.removeFromBottom (24);
    // Cancel sits rightmost, and OK sits 8 pixels to its left.
    cancelButton.setBounds (buttons.removeFromRight (80));
    buttons.removeFromRight (8);
    okButton.setBounds (buttons.removeFromRight (80));
}
