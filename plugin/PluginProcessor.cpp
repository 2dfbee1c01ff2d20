#include "plugin/PluginProcessor.h"

//==============================================================================
juce::AudioProcessorValueTreeState::ParameterLayout TarnwickAudioProcessor::createParameterLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    for (const auto& p : tarnwick::parameterTable)
    {
        if (p.isToggle())
            layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { p.id, 0 }, p.name, p.defaultValue > 0.5f));
        else if (p.isChoice())
            layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { p.id, 0 }, p.name, tarnwick::choiceNames (p),
                                                                      (int) p.defaultValue));
        else
            layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { p.id, 0 }, p.name,
                                                                     juce::NormalisableRange<float> (p.start, p.end, p.interval, p.skew),
                                                                     p.defaultValue,
                                                                     juce::AudioParameterFloatAttributes().withLabel (p.unit)));
    }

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
    for (const auto& p : tarnwick::parameterTable)
    {
        auto* raw = parameters.getRawParameterValue (p.id);
        jassert (raw != nullptr);
        params[(size_t) (&p - tarnwick::parameterTable.data())].attach (raw);
    }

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
    analyserTap.prepare (engineRate);

    // The host is activating us on its own thread, so it can hear of the latency right away.
    const int latency = currentLookaheadSamples (engineRate);
    latencyInUse.store (latency);
    setLatencySamples (latency);
}

BlockParameters TarnwickAudioProcessor::readBlockParameters() const noexcept
{
    BlockParameters b;
    for (size_t i = 0; i < params.size(); ++i)
        b.values[i] = params[i].get();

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

    // The analyser's copies, only while a window shows it.
    analyserTap.captureInput (main);
    pipeline.process (main, hasSidechain ? &sidechain : nullptr, block);
    analyserTap.captureOutput (main);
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
    return parameters.getParameter (tarnwick::parameter (tarnwick::param::bypass).id);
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
    using namespace tarnwick;

    // The one switch read as on at 0.5 itself.
    if (params[param::lookahead].source->load() < 0.5f)
        return 0;

    // Held to the parameter's range and a sane rate before the conversion to int.
    const auto& range = parameter (param::lookaheadMs);
    const double ms = juce::jlimit ((double) range.start, (double) range.end, (double) params[param::lookaheadMs].get());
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
// The saved state: a session document (both slots, which is live, the window); a preset document
// (the live slot's settings). See plugin/settings/StateDocument.h.

void TarnwickAudioProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    const auto slots = settings.snapshot();
    const tarnwick::state::WindowValues window { windowState.getScale(), windowState.isAnalyserOpen() };
    destData = tarnwick::state::toBlock (*tarnwick::state::sessionXml (slots.slotA, slots.slotB, slots.active, &window));
}

UserPresets TarnwickAudioProcessor::getUserPresets() const
{
    return { userPresetFolders, wrapperType == wrapperType_LV2 ? UserPresets::Format::lv2 : UserPresets::Format::vst3 };
}

void TarnwickAudioProcessor::getPresetState (juce::MemoryBlock& destData)
{
    destData = tarnwick::state::toBlock (*tarnwick::state::presetXml (settings.liveSlot()));
}

juce::String TarnwickAudioProcessor::getSettingsText()
{
    const auto slots = settings.snapshot();
    return tarnwick::state::sessionXml (slots.slotA, slots.slotB, slots.active, nullptr)->toString();
}

void TarnwickAudioProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    restoreState (data, sizeInBytes);
}

bool TarnwickAudioProcessor::restoreState (const void* data, int sizeInBytes)
{
    // Everything is checked before anything changes: a block that is not our document is ignored.
    tarnwick::state::Document document;
    if (tarnwick::state::readBlock (data, sizeInBytes, document).failed())
        return false;

    adopt (document);
    undoHistory.hostRestored();
    return true;
}

juce::Result TarnwickAudioProcessor::pasteSettings (const juce::String& text)
{
    tarnwick::state::Document document;
    if (const auto read = tarnwick::state::readText (text, document); read.failed())
        return read;

    // What belongs to the window stays as it is: the clipboard carries settings only.
    document.editorScale.reset();
    document.analyserOpen.reset();
    adopt (document);
    return juce::Result::ok();
}

void TarnwickAudioProcessor::adopt (const tarnwick::state::Document& document)
{
    if (document.editorScale)
        windowState.setScale (*document.editorScale);
    if (document.analyserOpen)
        windowState.setAnalyserOpen (*document.analyserOpen);

    settings.adopt (document);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TarnwickAudioProcessor();
}
