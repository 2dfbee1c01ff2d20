#include "plugin/PluginProcessor.h"
#include "editor/PluginEditor.h"

//==============================================================================
const char* const TarnwickAudioProcessor::bandNames[4] = { "LOW", "LOW-MID", "HIGH-MID", "HIGH" };
const char* const TarnwickAudioProcessor::thresholdIDs[4] = { "threshLow", "threshLowMid", "threshHighMid", "threshHigh" };
const char* const TarnwickAudioProcessor::bandBypassIDs[4] = { "bypassLow", "bypassLowMid", "bypassHighMid", "bypassHigh" };
const char* const TarnwickAudioProcessor::soloIDs[4] = { "soloLow", "soloLowMid", "soloHighMid", "soloHigh" };
const char* const TarnwickAudioProcessor::bandInputGainIDs[4] = { "inGainLow", "inGainLowMid", "inGainHighMid", "inGainHigh" };
const char* const TarnwickAudioProcessor::bandOutputGainIDs[4] = { "outGainLow", "outGainLowMid", "outGainHighMid", "outGainHigh" };
const char* const TarnwickAudioProcessor::crossoverIDs[3] = { "freqLow", "freqMid", "freqHigh" };
const char* const TarnwickAudioProcessor::crossoverNames[3] = { "Xover Low/Low-Mid", "Xover Low-Mid/High-Mid", "Xover High-Mid/High" };

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout TarnwickAudioProcessor::createParameterLayout()
{
    using Range = juce::NormalisableRange<float>;
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    const Range gainRange (-24.0f, 24.0f, 0.1f, 1.0f);
    const Range thresholdRange (-60.0f, 0.0f, 0.1f, 1.0f);
    const Range crossoverRanges[3] = { Range (20.0f, 2000.0f, 1.0f, 0.25f),
                                       Range (20.0f, 5000.0f, 1.0f, 0.25f),
                                       Range (20.0f, 20000.0f, 1.0f, 0.25f) };
    const float crossoverDefaults[3] = { 50.0f, 200.0f, 2000.0f };

    auto addFloat = [&layout] (const juce::String& id, const juce::String& name, Range range,
                               float defaultValue, const juce::String& label)
    {
        layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { id, 0 }, name, range, defaultValue,
                                                                 juce::AudioParameterFloatAttributes().withLabel (label)));
    };

    auto addSwitch = [&layout] (const juce::String& id, const juce::String& name, bool defaultValue)
    {
        layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { id, 0 }, name, defaultValue));
    };

    addSwitch ("bypass", "Bypass", false);
    addFloat ("inputGain", "Input Gain", gainRange, 0.0f, "dB");

    for (int b = 0; b < numBands; ++b)
    {
        const juce::String band (bandNames[b]);
        addFloat (thresholdIDs[b], band + " Threshold", thresholdRange, 0.0f, "dB");
        addSwitch (bandBypassIDs[b], band + " Bypass", false);
        addSwitch (soloIDs[b], band + " Solo", false);
        addFloat (bandInputGainIDs[b], band + " Input Gain", gainRange, 0.0f, "dB");
        addFloat (bandOutputGainIDs[b], band + " Output Gain", gainRange, 0.0f, "dB");
    }

    for (int k = 0; k < 3; ++k)
        addFloat (crossoverIDs[k], crossoverNames[k], crossoverRanges[k], crossoverDefaults[k], "Hz");

    addSwitch ("mode", "Mode A|B", false);
    addSwitch ("autoGain", "Auto Gain", false);
    addSwitch ("extSidechain", "External Sidechain", false);
    addSwitch ("listenSidechain", "Listen Sidechain", false);
    addFloat ("outputGain", "Output Gain", gainRange, 0.0f, "dB");
    addSwitch ("lookahead", "Lookahead", true);
    addFloat ("lookaheadMs", "Lookahead Time", Range (1.0f, (float) (maxLookaheadSeconds * 1000.0), 0.01f, 1.0f), 2.0f, "ms");
    addFloat ("mix", "Mix", Range (0.0f, 100.0f, 0.1f, 1.0f), 100.0f, "%");

    return layout;
}

//==============================================================================
TarnwickAudioProcessor::TarnwickAudioProcessor()
    : AudioProcessor (BusesProperties()
                          .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                          .withInput ("Sidechain", juce::AudioChannelSet::stereo(), false)
                          .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "Parameters", createParameterLayout())
{
    auto ptr = [this] (const juce::String& id)
    {
        auto* p = parameters.getRawParameterValue (id);
        jassert (p != nullptr);
        return p;
    };

    params.bypass = ptr ("bypass");
    params.inputGain.attach (ptr ("inputGain"));
    for (size_t b = 0; b < (size_t) numBands; ++b)
    {
        params.threshold[b].attach (ptr (thresholdIDs[b]));
        params.bandBypass[b] = ptr (bandBypassIDs[b]);
        params.solo[b] = ptr (soloIDs[b]);
        params.bandInputGain[b].attach (ptr (bandInputGainIDs[b]));
        params.bandOutputGain[b].attach (ptr (bandOutputGainIDs[b]));
    }
    for (size_t k = 0; k < 3; ++k)
        params.crossover[k].attach (ptr (crossoverIDs[k]));
    params.mode = ptr ("mode");
    params.autoGain = ptr ("autoGain");
    params.extSidechain = ptr ("extSidechain");
    params.listenSidechain = ptr ("listenSidechain");
    params.outputGain.attach (ptr ("outputGain"));
    params.lookahead = ptr ("lookahead");
    params.lookaheadMs.attach (ptr ("lookaheadMs"));
    params.mix.attach (ptr ("mix"));

    slotA = parameters.copyState();
    slotB = parameters.copyState();

    // Hosts want to hear of a new latency soon after the lookahead moves, but the audio thread
    // must not tell them itself (that takes locks and makes system calls).
    latencyReporter.startTimer (20);
}

TarnwickAudioProcessor::~TarnwickAudioProcessor() = default;

//==============================================================================
const juce::String TarnwickAudioProcessor::getName() const { return "Tarnwick"; }

void TarnwickAudioProcessor::releaseResources() {}

namespace
{
    /** A view onto one bus's channels of the host buffer, clipped to the channels really there. */
    template <typename SampleType>
    juce::AudioBuffer<SampleType> busView (const juce::AudioProcessor& processor,
                                           juce::AudioBuffer<SampleType>& buffer, int busIndex) noexcept
    {
        if (busIndex >= processor.getBusCount (true) || processor.getBus (true, busIndex) == nullptr)
            return juce::AudioBuffer<SampleType> (buffer.getArrayOfWritePointers(), 0, buffer.getNumSamples());

        const int offset = processor.getChannelIndexInProcessBlockBuffer (true, busIndex, 0);
        const int wanted = processor.getChannelCountOfBus (true, busIndex);
        const int available = juce::jmax (0, buffer.getNumChannels() - offset);
        const int numChannels = juce::jmin (wanted, available);

        return juce::AudioBuffer<SampleType> (buffer.getArrayOfWritePointers() + (numChannels > 0 ? offset : 0),
                                              numChannels, buffer.getNumSamples());
    }
} // namespace

void TarnwickAudioProcessor::prepareToPlay (double hostSampleRate, int samplesPerBlock)
{
    // Hosts have been seen to pass a rate of 0 or worse; every size the engine works out comes from this one.
    engineRate = engineRateFor (hostSampleRate);

    const int mainChannels = juce::jmax (1, getBusCount (true) > 0 ? getChannelCountOfBus (true, 0) : 0);
    const int sidechainChannels = (getBusCount (true) >= 2 && getBus (true, 1) != nullptr)
                                      ? getChannelCountOfBus (true, 1) : 0;

    pipeline.prepare (engineRate, mainChannels, sidechainChannels, juce::jlimit (0, maxReservedBlockSize, samplesPerBlock),
                      isUsingDoublePrecision(), readBlockParameters());

    // The host is activating us on its own thread, so it can hear of the latency right away.
    const int latency = currentLookaheadSamples (engineRate);
    latencyInUse.store (latency);
    setLatencySamples (latency);
}

BlockParameters TarnwickAudioProcessor::readBlockParameters() const noexcept
{
    // Switches are read as they are: a switch parameter only ever holds 0 or 1.
    auto on = [] (const std::atomic<float>* p) { return p->load() > 0.5f; };

    BlockParameters b;
    b.inputGainDb = params.inputGain.get();

    for (size_t k = 0; k < 3; ++k)
        b.crossoverHz[k] = params.crossover[k].get();

    for (size_t band = 0; band < (size_t) numBands; ++band)
    {
        b.thresholdDb[band] = params.threshold[band].get();
        b.bandInputGainDb[band] = params.bandInputGain[band].get();
        b.bandOutputGainDb[band] = params.bandOutputGain[band].get();
        b.bandBypassed[band] = on (params.bandBypass[band]);
        b.soloed[band] = on (params.solo[band]);
    }

    b.modeB = on (params.mode);
    b.autoGain = on (params.autoGain);
    b.externalSidechain = on (params.extSidechain);
    b.listenSidechain = on (params.listenSidechain);
    b.bypassed = on (params.bypass);
    b.outputGainDb = params.outputGain.get();
    b.mixPercent = params.mix.get();

    // The delays follow the lookahead settings in the same block; the host hears of a change from
    // the message thread (reportLatencyChange).
    b.lookaheadSamples = engineRate > 0.0 ? currentLookaheadSamples (engineRate) : 0;
    return b;
}

template <typename SampleType>
void TarnwickAudioProcessor::processInternal (juce::AudioBuffer<SampleType>& buffer)
{
    juce::ScopedNoDenormals noDenormals;

    const auto block = readBlockParameters();
    latencyInUse.store (block.lookaheadSamples, std::memory_order_relaxed);

    auto main = busView (*this, buffer, 0);

    // A sidechain bus the layout has and means to use (the engine still copes with a host that
    // delivers fewer channels than it promised).
    const bool hasSidechain = getBusCount (true) >= 2 && getBus (true, 1) != nullptr && getChannelCountOfBus (true, 1) >= 1;
    auto sidechain = busView (*this, buffer, 1);

    pipeline.process (main, hasSidechain ? &sidechain : nullptr, block);
}

void TarnwickAudioProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    processInternal (buffer);
}

void TarnwickAudioProcessor::processBlock (juce::AudioBuffer<double>& buffer, juce::MidiBuffer&)
{
    processInternal (buffer);
}

bool TarnwickAudioProcessor::supportsDoublePrecisionProcessing() const { return true; }
double TarnwickAudioProcessor::getTailLengthSeconds() const { return 0.0; }
bool TarnwickAudioProcessor::acceptsMidi() const { return false; }
bool TarnwickAudioProcessor::producesMidi() const { return false; }
bool TarnwickAudioProcessor::isMidiEffect() const { return false; }

juce::AudioProcessorParameter* TarnwickAudioProcessor::getBypassParameter() const
{
    return parameters.getParameter ("bypass");
}

juce::AudioProcessorEditor* TarnwickAudioProcessor::createEditor()
{
    return new TarnwickAudioProcessorEditor (*this);
}

bool TarnwickAudioProcessor::hasEditor() const { return true; }

int TarnwickAudioProcessor::getNumPrograms() { return 1; }
int TarnwickAudioProcessor::getCurrentProgram() { return 0; }
void TarnwickAudioProcessor::setCurrentProgram (int) {}

// Hosts see a one-entry program list; VST3 validators reject an unnamed program.
const juce::String TarnwickAudioProcessor::getProgramName (int) { return "Default"; }

void TarnwickAudioProcessor::changeProgramName (int, const juce::String&) {}

bool TarnwickAudioProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto mainOut = layouts.outputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                       : layouts.outputBuses.getReference (0);
    const auto mainIn = layouts.inputBuses.isEmpty() ? juce::AudioChannelSet::disabled()
                                                     : layouts.inputBuses.getReference (0);

    if (mainOut != juce::AudioChannelSet::mono() && mainOut != juce::AudioChannelSet::stereo())
        return false;

    if (mainIn != mainOut)
        return false;

    if (layouts.inputBuses.size() > 1)
    {
        const auto& sidechain = layouts.inputBuses.getReference (1);

        if (sidechain.size() == 0)
            return true;

        if (sidechain != juce::AudioChannelSet::mono() && sidechain != juce::AudioChannelSet::stereo())
            return false;
    }

    return true;
}

//==============================================================================
int TarnwickAudioProcessor::currentLookaheadSamples (double sampleRate) const
{
    if (params.lookahead->load() < 0.5f)
        return 0;

    // Held to the parameter's range and a sane rate before the conversion to int.
    const double ms = juce::jlimit (1.0, maxLookaheadSeconds * 1000.0, (double) params.lookaheadMs.get());
    return (int) std::round (ms * engineRateFor (sampleRate) * 0.001);
}

double TarnwickAudioProcessor::engineRateFor (double hostSampleRate) noexcept
{
    if (! (hostSampleRate > 0.0) || ! std::isfinite (hostSampleRate))
        return 44100.0;

    return juce::jlimit (1000.0, 768000.0, hostSampleRate);
}

void TarnwickAudioProcessor::reportLatencyChange()
{
    // Tells the host only when the value really changes (the framework compares and swaps).
    setLatencySamples (latencyInUse.load());
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TarnwickAudioProcessor();
}
