#pragma once

#include "plugin/PluginProcessor.h"

#include <array>
#include <memory>

/**
    Keeps the three crossovers in order while a window is open: when one moves past a neighbour
    (a knob, a handle in the analyser drawer, a typed frequency, or host automation), the neighbour
    is pushed along to the same frequency as a host gesture of its own, as if the user had moved it,
    and so on down the line.

    The settings replaced as a whole (a restored session, a preset, a slot switch, a reset) are not
    moves: they put back exactly what they hold, in whatever order the framework applies the values,
    so a session saved with its crossovers out of order opens as it was saved. With no window open,
    automation may leave them out of order; the audio path orders what it hears for itself every
    block. Message thread.
*/
class CrossoverOrder
{
public:
    explicit CrossoverOrder (TarnwickAudioProcessor&);
    ~CrossoverOrder();

private:
    void moved (int k, float hz);
    float frequency (int k) const;

    Settings& settings;
    std::array<juce::RangedAudioParameter*, tarnwick::numCrossovers> parameters {};
    std::array<std::unique_ptr<juce::ParameterAttachment>, tarnwick::numCrossovers> watchers;

    JUCE_DECLARE_NON_COPYABLE (CrossoverOrder)
};
