#include "editor/CrossoverOrder.h"

#include <algorithm>

CrossoverOrder::CrossoverOrder (TarnwickAudioProcessor& p) : settings (p.getSettings())
{
    movedSinceLastPush.reserve (tarnwick::numCrossovers);

    for (int k = 0; k < tarnwick::numCrossovers; ++k)
    {
        parameters[(size_t) k] = p.getParameterState().getParameter (tarnwick::parameter (tarnwick::param::crossover (k)).id);
        watchers[(size_t) k] = std::make_unique<juce::ParameterAttachment> (*parameters[(size_t) k], [this, k] (float) { moved (k); });
    }
}

CrossoverOrder::~CrossoverOrder()
{
    cancelPendingUpdate();
}

float CrossoverOrder::frequency (int k) const
{
    const auto* parameter = parameters[(size_t) k];
    return parameter->convertFrom0to1 (parameter->getValue());
}

void CrossoverOrder::moved (int k)
{
    // A replacement supersedes the moves before it: what it puts back stays as it is.
    if (settings.isReplacingSettings())
    {
        movedSinceLastPush.clear();
        cancelPendingUpdate();
        return;
    }

    movedSinceLastPush.erase (std::remove (movedSinceLastPush.begin(), movedSinceLastPush.end(), k), movedSinceLastPush.end());
    movedSinceLastPush.push_back (k);
    triggerAsyncUpdate();
}

void CrossoverOrder::handleAsyncUpdate()
{
    const auto moves = movedSinceLastPush;
    movedSinceLastPush.clear();

    if (settings.isReplacingSettings())
        return;

    for (const int k : moves)
        keepInOrderAround (k);
}

void CrossoverOrder::keepInOrderAround (int k)
{
    std::array<float, tarnwick::numCrossovers> now {}, ordered {};
    for (int j = 0; j < tarnwick::numCrossovers; ++j)
        now[(size_t) j] = ordered[(size_t) j] = frequency (j);

    for (int j = k + 1; j < tarnwick::numCrossovers; ++j)
        ordered[(size_t) j] = std::max (ordered[(size_t) j], ordered[(size_t) (j - 1)]);
    for (int j = k - 1; j >= 0; --j)
        ordered[(size_t) j] = std::min (ordered[(size_t) j], ordered[(size_t) (j + 1)]);

    // Each pushed neighbour tells us of its move too; by then the three are in order. The push is
    // the window's own gesture, not a person's: it follows the move that caused it.
    const Settings::OwnGestures own (settings);
    for (int j = 0; j < tarnwick::numCrossovers; ++j)
        if (ordered[(size_t) j] != now[(size_t) j])
            watchers[(size_t) j]->setValueAsCompleteGesture (ordered[(size_t) j]);
}
