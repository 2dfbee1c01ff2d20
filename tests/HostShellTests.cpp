// What a DAW sees of the built module: identity, parameters, bypass, layouts, saved state.

#include "HostFixture.h"

#include "ExpectedParameters.h"

using namespace tarnwick_host;

TEST (Host, ScansWithTheRightIdentity)
{
    const auto d = describe();
    EXPECT_EQ (d.name, "Tarnwick");
    EXPECT_EQ (d.manufacturerName, "RUXA");
    EXPECT_EQ (d.version, "1.0.0");
    EXPECT_EQ (d.category, "Fx|Dynamics");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
}

TEST (Host, ListsThirtySevenParametersInOrderWithNamesUnitsAndStableIds)
{
    auto plugin = load();
    const auto expected = expectedParameters();
    const auto& hosted = plugin->getParameters();
    // The loop pairs hosted parameters with expected entries by position, so both this count and
    // the order of expectedParameters() must match the plug-in's own list.
    ASSERT_EQ (hosted.size(), 37);

    for (int i = 0; i < 37; ++i)
    {
        const auto& e = expected[(size_t) i];
        SCOPED_TRACE (e.id);
        // Only the hosted wrapper exposes getParameterID, so a null here means the host did not
        // wrap the parameter that way.
        auto* h = dynamic_cast<juce::HostedAudioProcessorParameter*> (hosted[i]);
        ASSERT_NE (h, nullptr);
        EXPECT_EQ (h->getName (128), juce::String (e.name));
        EXPECT_EQ (h->getLabel(), juce::String (e.label));
        EXPECT_TRUE (h->isAutomatable());
        // A parameter must be discrete exactly when it is a switch or has a choice list.
        EXPECT_EQ (h->isDiscrete(), e.isSwitch || ! e.choices.empty());
        if (! e.choices.empty())
        {
            // A choice shows its names, one per step.
            const auto names = juce::StringArray::fromTokens (juce::String (e.choices), ",", "");
            EXPECT_EQ (h->getNumSteps(), names.size());
            // Step k is read at k/(n-1): with three names the texts are read at 0, 0.5 and 1.
            for (int k = 0; k < names.size(); ++k)
                EXPECT_EQ (h->getText ((float) k / (float) (names.size() - 1), 100), names[k]);
        }

        // The host keeps automation under the hash of the string ID with the top bit cleared.
        const auto expectedId = (juce::uint32) juce::String (e.id).hashCode() & 0x7fffffffu;
        // The host's ID is compared as the decimal text of that masked hash.
        EXPECT_EQ (h->getParameterID(), juce::String (expectedId));

        // Defaults, through the normalised value the host sees.
        const float p = (e.defaultValue - e.start) / (e.end - e.start);
        // Worked example: range 0 to 100, default 25 and skew 0.5 give p = 0.25 and a normalised
        // default of 0.5.
        const float normalisedDefault = e.skew == 1.0f ? p : std::pow (p, e.skew);
        EXPECT_NEAR (h->getValue(), normalisedDefault, 1e-5);
    }

    ASSERT_NE (plugin->getBypassParameter(), nullptr);
    EXPECT_EQ (plugin->getBypassParameter()->getName (100), "Bypass");
    // The host's bypass must be the very first listed parameter, so expectedParameters() has to
    // begin with it.
    EXPECT_EQ (plugin->getBypassParameter(), hosted[0]);
}

TEST (Host, NegotiatesTheAcceptedLayouts)
{
    auto plugin = load();

    struct Case { int main, sidechain; bool ok; };
    // Each pairing of a mono or stereo main bus with a zero-, one- or two-channel sidechain is
    // accepted, and the main input count must follow the request.
    const Case cases[] = { { 2, 0, true }, { 2, 1, true }, { 2, 2, true }, { 1, 0, true }, { 1, 1, true }, { 1, 2, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.main) + "/" + std::to_string (c.sidechain));
        EXPECT_EQ (plugin->setBusesLayout (layout (c.main, c.sidechain)), c.ok);
        EXPECT_EQ (plugin->getMainBusNumInputChannels(), c.main);
    }

    juce::AudioProcessor::BusesLayout surround;
    surround.inputBuses.add (juce::AudioChannelSet::create5point1());
    surround.inputBuses.add (juce::AudioChannelSet::disabled());
    surround.outputBuses.add (juce::AudioChannelSet::create5point1());
    // A 5.1 main bus must be refused.
    EXPECT_FALSE (plugin->setBusesLayout (surround));
}

TEST (Host, SavedStateRestoresIntoANewInstance)
{
    auto first = load();
    setNormalised (*first, "LOW Threshold", 0.25f);
    setNormalised (*first, "Mix", 0.5f);
    setNormalised (*first, "Xover Low-Mid/High-Mid", 0.3f);
    // Parameters are found by display name; Mode A|B goes to the top of its range.
    setNormalised (*first, "Mode A|B", 1.0f);

    juce::MemoryBlock saved;
    first->getStateInformation (saved);

    auto second = load();
    second->setStateInformation (saved.getData(), (int) saved.getSize());

    for (int i = 0; i < first->getParameters().size(); ++i)
    {
        SCOPED_TRACE (first->getParameters()[i]->getName (100));
        // Compare as the plug-in shows the values: the host caches unsnapped positions it sent.
        EXPECT_EQ (second->getParameters()[i]->getCurrentValueAsText(), first->getParameters()[i]->getCurrentValueAsText());
    }

    // The threshold's position must come back within 1e-6 and the mode exactly.
    EXPECT_NEAR (findParam (*second, "LOW Threshold")->getValue(), 0.25f, 1e-6);
    EXPECT_EQ (findParam (*second, "Mode A|B")->getValue(), 1.0f);

    juce::MemoryBlock savedAgain;
    second->getStateInformation (savedAgain);
    // Saving the restored instance must give the same bytes, so a save and restore round-trip
    // without drift.
    EXPECT_EQ (savedAgain, saved);
}
