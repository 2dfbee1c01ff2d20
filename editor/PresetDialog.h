#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/**
    A small question inside the window, over the panel: a preset's name to type (saving, renaming),
    or a yes-or-no (replacing, deleting). Enter or the first button answers; Escape or Cancel
    closes it having done nothing. Inside the window rather than a window of its own, so it works
    in every host and never hides behind the host's window. Message thread only.
*/
class PresetDialog final : public juce::Component
{
public:
    PresetDialog();

    /** Asks for a name, starting from `initialName`; the answer goes to onName. */
    void askForName (const juce::String& question, const juce::String& initialName, const juce::String& okText,
                     std::function<void (const juce::String&)> onName);

    /** Asks a yes-or-no; a yes runs onConfirm. */
    void askToConfirm (const juce::String& question, const juce::String& okText, std::function<void()> onConfirm);

    /** Closes it having done nothing (Escape, Cancel). */
    void cancel();

    /** Answers it as Enter would. */
    void accept();

    juce::String getQuestion() const { return questionLabel.getText(); }
    juce::TextEditor& getNameField() noexcept { return nameField; }

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;

    static constexpr int width = 340, height = 104;

private:
    void open (const juce::String& question, const juce::String& okText, bool withName);

    juce::Label questionLabel;
    juce::TextEditor nameField;
    juce::TextButton okButton, cancelButton { "Cancel" };
    std::function<void()> onAccept;

    JUCE_DECLARE_NON_COPYABLE (PresetDialog)
};
