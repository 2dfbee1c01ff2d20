#pragma once

#include "plugin/PluginProcessor.h"

#include <array>
#include <memory>
#include <vector>

/**
    Keeps the three crossovers in order while a window is open: when one moves past a neighbour
    (a knob, a handle in the analyser drawer, a typed frequency, or host automation), the neighbours
    it passed are pushed along to the same frequency, each as a host gesture of its own, as if the
    user had moved them. The push follows on the message thread right after the move, once the
    parameter has finished telling its listeners: pushing from inside that telling would take one
    parameter's listener lock while holding another's, in whichever order the moves came.

    The settings replaced as a whole (a restored session, a preset, a slot switch, a reset) are not
    moves: they put back exactly what they hold, in whatever order the framework applies the values,
    so a session saved with its crossovers out of order opens as it was saved. With no window open,
    automation may leave them out of order; the audio path orders what it hears for itself every
    block. Message thread.
*/
class CrossoverOrder : private juce::AsyncUpdater
{
public:
    explicit CrossoverOrder (TarnwickAudioProcessor&);
    ~CrossoverOrder() override;

private:
    void moved (int k);
    void handleAsyncUpdate() override;

    /** Pushes the neighbours crossover k has passed, and theirs in turn, as gestures. */
    void keepInOrderAround (int k);
    float frequency (int k) const;

    Settings& settings;
    std::array<juce::RangedAudioParameter*, tarnwick::numCrossovers> parameters {};
    std::array<std::unique_ptr<juce::ParameterAttachment>, tarnwick::numCrossovers> watchers;
    std::vector<int> movedSinceLastPush;  // in the order they moved; reserved, never grows past 3

    JUCE_DECLARE_NON_COPYABLE (CrossoverOrder)
};
