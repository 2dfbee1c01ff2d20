// The processor as a host sees it before any audio runs: identity answers, layouts, parameters.

#include "ProcessorTestUtils.h"
#include "ExpectedParameters.h"

using namespace tarnwick_test;

// Checks the fixed answers a host reads before any audio: one program, no MIDI in or out, no tail,
// double-precision support, an editor, and a bypass parameter whose ID is "bypass".
TEST (Shell, AnswersTheHostAsAPlainDynamicsEffect)
{
    TarnwickAudioProcessor p;
    EXPECT_EQ (p.getName(), "Tarnwick");
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    // Index 7 is past the single program, yet the name is still "Default", so the name lookup does
    // not depend on the index it is given.
    EXPECT_EQ (p.getProgramName (7), "Default");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_FALSE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.supportsDoublePrecisionProcessing());
    EXPECT_TRUE (p.hasEditor());
    ASSERT_NE (p.getBypassParameter(), nullptr);
    // The bypass parameter is cast to the ranged type to read its ID; the ASSERT above ends the
    // test before this line if there is no bypass parameter.
    EXPECT_EQ (dynamic_cast<juce::RangedAudioParameter*> (p.getBypassParameter())->getParameterID(), "bypass");
    EXPECT_EQ (p.getEditorScale(), 1.0f);

    // Selecting and renaming programs is accepted but does nothing: after renaming program 0 to
    // "x", its name still reads "Default".
    p.setCurrentProgram (0);
    p.changeProgramName (0, "x");
    EXPECT_EQ (p.getProgramName (0), "Default");
}

// Declares two input buses, main and sidechain, and one output bus. The sidechain starts disabled,
// but its default layout is stereo if a host enables it. The ASSERTs on the bus counts guard the
// getBus indexing below.
TEST (Shell, DeclaresInputSidechainAndOutputBuses)
{
    TarnwickAudioProcessor p;
    ASSERT_EQ (p.getBusCount (true), 2);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (true, 1)->getName(), "Sidechain");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (p.getBus (true, 0)->isEnabled());
    EXPECT_FALSE (p.getBus (true, 1)->isEnabled());
    EXPECT_EQ (p.getBus (true, 1)->getDefaultLayout(), juce::AudioChannelSet::stereo());
    // Counts only the main input's channels, so the disabled sidechain adds nothing to the 2.
    EXPECT_EQ (p.getMainBusNumInputChannels(), 2);
}

// Accepts mono to mono or stereo to stereo, each with the sidechain off, mono or stereo: six
// accepted layouts. Refuses mismatched main pairs, surround on either bus, and an all-disabled
// request.
TEST (Shell, AcceptsExactlyTheSixMonoAndStereoLayouts)
{
    using S = juce::AudioChannelSet;
    // Each case holds a main input, an output and a sidechain set, the expected verdict, and a
    // label that SCOPED_TRACE prints when a check fails.
    struct Case { S in, out, sidechain; bool accepted; const char* what; };
    const Case cases[] = {
        { S::mono(), S::mono(), S::disabled(), true, "mono" },
        { S::mono(), S::mono(), S::mono(), true, "mono + mono key" },
        { S::mono(), S::mono(), S::stereo(), true, "mono + stereo key" },
        { S::stereo(), S::stereo(), S::disabled(), true, "stereo" },
        { S::stereo(), S::stereo(), S::mono(), true, "stereo + mono key" },
        { S::stereo(), S::stereo(), S::stereo(), true, "stereo + stereo key" },
        { S::stereo(), S::mono(), S::disabled(), false, "stereo in, mono out" },
        { S::mono(), S::stereo(), S::disabled(), false, "mono in, stereo out" },
        { S::create5point1(), S::create5point1(), S::disabled(), false, "5.1" },
        { S::stereo(), S::stereo(), S::create5point1(), false, "5.1 key" },
        { S::stereo(), S::stereo(), S::quadraphonic(), false, "quadraphonic key" },
        { S::disabled(), S::disabled(), S::disabled(), false, "nothing" },
    };

    // One processor serves every case, since the layout check only answers about the layout passed
    // to it and changes nothing.
    TarnwickAudioProcessor p;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Built in the processor's bus order: the main input at index 0, the sidechain at index 1,
        // then the single output.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.inputBuses.add (c.sidechain);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.accepted);
    }

    // Without a second input bus in the request the main pair alone decides.
    juce::AudioProcessor::BusesLayout mainOnly;
    mainOnly.inputBuses.add (S::stereo());
    mainOnly.outputBuses.add (S::stereo());
    // Asked of isBusesLayoutSupported directly, because checkBusesLayoutSupported first compares
    // the request's bus counts with the processor's two inputs and one output.
    EXPECT_TRUE (p.isBusesLayoutSupported (mainOnly));
}

//==============================================================================

TEST (Parameters, ThirtySevenInHostOrderWithTheirRangesDefaultsAndLabels)
{
    TarnwickAudioProcessor p;
    const auto expected = expectedParameters();
    const auto& list = p.getParameters();
    // Both lists must hold 37 entries before the loop, which indexes the table by host position,
    // so host order and table order must match one for one.
    ASSERT_EQ (list.size(), 37);
    ASSERT_EQ (expected.size(), 37u);

    for (int i = 0; i < list.size(); ++i)
    {
        const auto& e = expected[(size_t) i];
        SCOPED_TRACE (e.id);
        // Every parameter must be a ranged parameter; the ASSERT ends this iteration before the
        // null pointer is used.
        auto* r = dynamic_cast<juce::RangedAudioParameter*> (list[i]);
        ASSERT_NE (r, nullptr);
        EXPECT_EQ (r->getParameterID(), juce::String (e.id));
        // Asks for up to 100 characters, so the full name comes back and is compared exactly.
        EXPECT_EQ (r->getName (100), juce::String (e.name));
        EXPECT_EQ (r->getLabel(), juce::String (e.label));
        EXPECT_EQ (r->getVersionHint(), 0);
        EXPECT_TRUE (r->isAutomatable());
        EXPECT_FALSE (r->isMetaParameter());
        EXPECT_EQ (r->getCategory(), juce::AudioProcessorParameter::genericParameter);
        // A parameter is a switch exactly when it is a bool parameter, and the table's isSwitch
        // flag must agree in both directions.
        EXPECT_EQ (dynamic_cast<juce::AudioParameterBool*> (r) != nullptr, e.isSwitch);
        // Choice parameters are compared by their choices joined with commas; any other kind must
        // have an empty choices string in the table.
        if (auto* choice = dynamic_cast<juce::AudioParameterChoice*> (r))
            EXPECT_EQ (choice->choices.joinIntoString (","), juce::String (e.choices));
        else
            EXPECT_TRUE (e.choices.empty());

        // The range fields are compared exactly, so a start, end, step or skew that differs only
        // by rounding still fails.
        const auto& range = r->getNormalisableRange();
        EXPECT_EQ (range.start, e.start);
        EXPECT_EQ (range.end, e.end);
        EXPECT_EQ (range.interval, e.interval);
        EXPECT_EQ (range.skew, e.skew);
        EXPECT_FALSE (range.symmetricSkew);
        // Checks the default twice: once converted from the normalised default, and once as the
        // raw value a fresh processor reports through getParam.
        EXPECT_FLOAT_EQ (r->convertFrom0to1 (r->getDefaultValue()), e.defaultValue);
        EXPECT_FLOAT_EQ (getParam (p, e.id.c_str()), e.defaultValue);
    }
}

TEST (Parameters, SnapAndClampAsTheHostWouldSeeThem)
{
    struct Case { const char* id; float set; float stored; };
    const Case cases[] = {
        { "freqLow", 1999.6f, 2000.0f },   { "freqLow", 2500.0f, 2000.0f },  { "freqLow", 5.0f, 20.0f },
        { "freqMid", 5000.0f, 5000.0f },   { "freqMid", 9000.0f, 5000.0f },  { "freqMid", 10.0f, 20.0f },
        { "freqHigh", 20000.0f, 20000.0f },{ "freqHigh", 30000.0f, 20000.0f },{ "freqHigh", 0.0f, 20.0f },
        { "threshLow", -12.34f, -12.3f },  { "threshLow", -70.0f, -60.0f },  { "threshHigh", 3.0f, 0.0f },
        { "lookaheadMs", 0.5f, 1.0f },     { "lookaheadMs", 3.456f, 3.46f }, { "lookaheadMs", 9.0f, 5.0f },
        { "mix", 50.04f, 50.0f },          { "inputGain", 30.0f, 24.0f },    { "outputGain", -30.0f, -24.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.id) + " <- " + std::to_string (c.set));
        // A new processor for each case, so an earlier setting cannot show up in the next read.
        TarnwickAudioProcessor p;
        setParam (p, c.id, c.set);
        // A tolerance of 1e-4 allows for float rounding of stepped values such as 3.46.
        EXPECT_NEAR (getParam (p, c.id), c.stored, 1e-4);
    }
}

// freqHigh runs from 20 to 20000 Hz (see the clamp cases above). With the skew, half the
// normalised travel lands near 1269 Hz rather than near 10010 Hz, so the low frequencies take most
// of the knob.
TEST (Parameters, SkewedCrossoverGivesTheLowFrequenciesMostOfTheTravel)
{
    TarnwickAudioProcessor p;
    auto& high = param (p, "freqHigh");
    high.setValueNotifyingHost (0.5f);
    // Exact equality works because the whole-hertz step rounds the skewed midpoint, 1268.75, up to
    // 1269.
    EXPECT_EQ (getParam (p, "freqHigh"), 1269.0f);
    // The unsnapped 1268.75 maps back to the exact midpoint, which shows that the step, not the
    // skew, moved the value to 1269.
    EXPECT_NEAR (high.getNormalisableRange().convertTo0to1 (1268.75f), 0.5f, 1e-6);
}

// The digits follow each range's step: -12.3 with one decimal, the lookahead default of 2 ms as
// 2.00, the freqMid default of 200 Hz with no decimals, and the lookahead switch's default as On.
TEST (Parameters, TextsUseTheFrameworkDefaults)
{
    TarnwickAudioProcessor p;
    EXPECT_EQ (param (p, "soloHighMid").getName (100), "HIGH-MID Solo");
    setParam (p, "threshLow", -12.3f);
    EXPECT_EQ (param (p, "threshLow").getCurrentValueAsText(), "-12.3");
    EXPECT_EQ (param (p, "lookaheadMs").getCurrentValueAsText(), "2.00");
    EXPECT_EQ (param (p, "freqMid").getCurrentValueAsText(), "200");
    EXPECT_EQ (param (p, "lookahead").getCurrentValueAsText(), "On");
}
