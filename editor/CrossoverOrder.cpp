#include "editor/CrossoverOrder.h"

CrossoverOrder::CrossoverOrder (TarnwickAudioProcessor& p) : settings (p.getSettings())
{
    for (int k = 0; k < tarnwick::numCrossovers; ++k)
    {
        parameters[(size_t) k] = p.getParameterState().getParameter (tarnwick::parameter (tarnwick::param::crossover (k)).id);
        watchers[(size_t) k] = std::make_unique<juce::ParameterAttachment> (*parameters[(size_t) k], [this, k] (float hz) { moved (k, hz); });
    }
}

CrossoverOrder::~CrossoverOrder() = default;

float CrossoverOrder::frequency (int k) const
{
    const auto* parameter = parameters[(size_t) k];
    return parameter->convertFrom0to1 (parameter->getValue());
}

void CrossoverOrder::moved (int k, float hz)
{
    if (settings.isReplacingSettings())
        return;

    // A pushed neighbour is itself a move, and pushes its own neighbour in turn.
    if (k > 0 && hz < frequency (k - 1))
        watchers[(size_t) (k - 1)]->setValueAsCompleteGesture (hz);
    if (k < tarnwick::numCrossovers - 1 && hz > frequency (k + 1))
        watchers[(size_t) (k + 1)]->setValueAsCompleteGesture (hz);
}
