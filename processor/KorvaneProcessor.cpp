#include "processor/KorvaneProcessor.h"

#include "processor/ParameterLaws.h"
#include "processor/ParameterTable.h"
#include "processor/SafeXml.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>

namespace korvane
{

namespace
{

using juce::AudioProcessorValueTreeState;

// The engine's records start at the parameters' defaults, so a first block sends no change.
static_assert(static_cast<float>(CompressorSettings{}.input) == params::input.defaultValue);
static_assert(static_cast<float>(CompressorSettings{}.output) == params::output.defaultValue);
static_assert(static_cast<float>(CompressorSettings{}.attack) == params::attack.defaultValue);
static_assert(static_cast<float>(CompressorSettings{}.release) == params::release.defaultValue);
static_assert(CompressorSettings{}.ratio == static_cast<int>(params::ratio.defaultValue));

// Fixed-point text without the sign of a value that rounds to zero: "-0.00 dB" reads as a cut.
juce::String fixedText(double value, int decimals)
{
    auto text = juce::String(value, decimals);
    if (text.startsWithChar('-') && text.containsOnly("-0."))
        text = text.substring(1);
    return text;
}

juce::String formatLevel(float position)
{
    const double db = laws::levelDb(position);
    if (std::isinf(db))
        return "-Inf dB";
    return fixedText(db, 2) + " dB";
}

// Typed text's leading number through a law to the parameter's plain value; nothing for a NaN,
// which leaves the parameter where it is.
std::optional<float> typedNumber(const juce::String& text, const std::function<double(double)>& toPlain)
{
    const double number = laws::leadingNumber(text.trim().toRawUTF8());
    if (std::isnan(number))
        return std::nullopt;
    return static_cast<float>(toPlain(number));
}

// Typed level: "inf" or "∞" anywhere is -inf dB; otherwise the leading number in dB.
std::optional<float> parseLevel(const juce::String& text)
{
    if (text.containsIgnoreCase("inf") || text.contains(juce::CharPointer_UTF8("\xe2\x88\x9e")))
        return 0.0f;
    return typedNumber(text, laws::positionForLevelDb);
}

juce::String formatScfHz(float hz)
{
    if (hz < 100.0f)
        return juce::String(hz, 1) + " Hz";
    char text[32];
    std::snprintf(text, sizeof(text), "%.6g", static_cast<double>(hz));
    return juce::String(text) + " Hz";
}

juce::String formatExtDb(float db)
{
    const auto text = fixedText(db, 1);
    return (db > 0.0f && text != "0.0" ? "+" : "") + text + " dB";
}

juce::NormalisableRange<float> scfHzRange()
{
    return {params::scfHz.minimum, params::scfHz.maximum,
            [](float, float, float p) { return laws::scfHzFromNormalised(p); },
            [](float, float, float hz) { return laws::normalisedFromScfHz(hz); }};
}

// The value a restore leaves in a parameter that reads the stored number v: the tree sets the
// parameter from v through its range, and the raw value is read back through the range.
float restoredValue(const juce::RangedAudioParameter& p, float v)
{
    const float held = p.convertFrom0to1(p.convertTo0to1(v));
    return p.convertFrom0to1(p.convertTo0to1(held));
}

// The shortest decimal (at most 9 significant digits, enough for any float) that restores exactly
// the raw value u, in the framework's form for whole numbers ("3.0").
juce::String storedValueText(const juce::RangedAudioParameter& p, float u)
{
    char text[64];
    for (int digits = 1; digits <= 9; ++digits)
    {
        std::snprintf(text, sizeof(text), "%.*e", digits - 1, static_cast<double>(u));
        const double decimal = laws::leadingNumber(text);
        if (restoredValue(p, static_cast<float>(decimal)) != u &&
            !(digits == 9 && static_cast<float>(decimal) == u))
            continue;
        const auto [end, error] = std::to_chars(text, text + sizeof(text) - 3, decimal);
        if (error != std::errc())
            break;
        auto result = juce::String(text, static_cast<size_t>(end - text));
        if (!result.containsAnyOf(".en"))
            result << ".0";
        return result;
    }
    return juce::String(static_cast<double>(u));
}

} // namespace

AudioProcessorValueTreeState::ParameterLayout KorvaneProcessor::createParameterLayout()
{
    using namespace juce;
    AudioProcessorValueTreeState::ParameterLayout layout;

    auto floatRange = [](const params::Spec& p) -> NormalisableRange<float>
    {
        return p.text == params::TextLaw::frequency ? scfHzRange()
                                                    : NormalisableRange<float>(p.minimum, p.maximum);
    };

    // Value texts and typed texts of a float parameter. A value that is not finite is shown as the
    // audio path uses it, as the default. Typed text whose number is not a number (a host's text
    // field takes "nan") leaves the parameter where it is: the text function learns its parameter
    // once the layout has made it.
    using FromText = std::function<std::optional<float>(const String&)>;
    auto addFloat = [&](const params::Spec& p, std::function<String(float)> toText, FromText fromText)
    {
        auto owner = std::make_shared<std::atomic<const RangedAudioParameter*>>(nullptr);
        const auto attributes =
            AudioParameterFloatAttributes()
                .withLabel(p.label)
                .withAutomatable(p.automatable)
                .withStringFromValueFunction([toText, fallback = p.defaultValue](float v, int)
                                             { return toText(std::isfinite(v) ? v : fallback); })
                .withValueFromStringFunction(
                    [owner, fromText, fallback = p.defaultValue](const String& t)
                    {
                        if (const auto value = fromText(t))
                            return *value;
                        const auto* parameter = owner->load();
                        return parameter != nullptr ? parameter->convertFrom0to1(parameter->getValue())
                                                    : fallback;
                    });
        auto parameter = std::make_unique<AudioParameterFloat>(ParameterID{p.id, p.versionHint}, p.name,
                                                               floatRange(p), p.defaultValue, attributes);
        owner->store(parameter.get());
        layout.add(std::move(parameter));
    };
    auto addChoice = [&](const params::Spec& p, AudioParameterChoiceAttributes attributes)
    {
        StringArray choices;
        for (const char* c : p.choices)
            choices.add(c);
        layout.add(std::make_unique<AudioParameterChoice>(ParameterID{p.id, p.versionHint}, p.name, choices,
                                                          static_cast<int>(p.defaultValue),
                                                          attributes.withAutomatable(p.automatable)));
    };
    auto addBool = [&](const params::Spec& p)
    {
        layout.add(std::make_unique<AudioParameterBool>(
            ParameterID{p.id, p.versionHint}, p.name, p.isOn(p.defaultValue),
            AudioParameterBoolAttributes().withAutomatable(p.automatable)));
    };
    // Typed numbers for the parameters without a law of their own: an infinity goes to the end of
    // the range it points to.
    auto plainNumber = [](const params::Spec& p) -> FromText
    {
        return [&p](const String& t)
        {
            return typedNumber(
                t, [&p](double v)
                { return std::clamp(v, static_cast<double>(p.minimum), static_cast<double>(p.maximum)); });
        };
    };
    // A typed dial value through the dial's inverse law (which takes an infinity to an end).
    auto dial = [](double (*inverse)(double) noexcept) -> FromText
    { return [inverse](const String& t) { return typedNumber(t, inverse); }; };

    for (const params::Spec* p : params::all)
    {
        switch (p->text)
        {
        case params::TextLaw::level:
            addFloat(*p, formatLevel, parseLevel);
            break;
        case params::TextLaw::attackDial:
            addFloat(
                *p, [](float v) { return String(laws::attackDial(v), 2); },
                dial(laws::positionForAttackDial));
            break;
        case params::TextLaw::releaseDial:
            addFloat(
                *p, [](float v) { return String(laws::releaseDial(v), 2); },
                dial(laws::positionForReleaseDial));
            break;
        case params::TextLaw::ratio:
            addChoice(*p, AudioParameterChoiceAttributes().withValueFromStringFunction(
                              [](const String& t) { return laws::ratioIndexFromText(t.toStdString()); }));
            break;
        case params::TextLaw::percent:
            addFloat(
                *p,
                [](float v)
                { return String(static_cast<int>(std::nearbyint(std::clamp(v, 0.0f, 100.0f)))) + " %"; },
                plainNumber(*p));
            break;
        case params::TextLaw::frequency:
            addFloat(*p, formatScfHz, plainNumber(*p));
            break;
        case params::TextLaw::decibels:
            addFloat(*p, formatExtDb, plainNumber(*p));
            break;
        case params::TextLaw::byKind:
            if (p->kind == params::Kind::Bool)
                addBool(*p);
            else
                addChoice(*p, {});
            break;
        }
    }
    return layout;
}

// An LV2 host may leave the ports of an optional bus unconnected, while the framework's LV2 client
// reads every input port it has. Under LV2 the sidechain is therefore a bus hosts must connect
// (silence when nothing is routed to it); for every other format it stays optional and off.
static bool sidechainEnabledByDefault()
{
    return juce::PluginHostType::getPluginLoadedAs() == juce::AudioProcessor::wrapperType_LV2;
}

KorvaneProcessor::KorvaneProcessor()
    : AudioProcessor(
          BusesProperties()
              .withInput("Input", juce::AudioChannelSet::stereo(), true)
              .withOutput("Output", juce::AudioChannelSet::stereo(), true)
              .withInput("Sidechain", juce::AudioChannelSet::stereo(), sidechainEnabledByDefault())),
      parameters(*this, nullptr, "Korvane", createParameterLayout())
{
    trackEngine_.setLowLatency(true); // takes effect at prepare
    for (std::size_t i = 0; i < params::all.size(); ++i)
        raw_[i] = parameters.getRawParameterValue(params::all[i]->id);
    bypassParameter_ = dynamic_cast<juce::AudioParameterBool*>(parameters.getParameter(ids::bypass));
    bypassIsHostSwitch_ = juce::PluginHostType::getPluginLoadedAs() != juce::AudioProcessor::wrapperType_LV2;
    parameters.addParameterListener(ids::track, this);
}

KorvaneProcessor::~KorvaneProcessor()
{
    parameters.removeParameterListener(ids::track, this);
    cancelPendingUpdate();
}

// The framework's LV2 client writes the host's enable port into a plug-in's bypass parameter at
// every block, from the audio thread and with host notification: the panel's Bypass would be
// switched back at once, the host sent a parameter change per block and the parameter's listeners
// run on the audio thread. Under LV2 "bypass" is therefore an ordinary parameter, and the host's
// enable port reaches the block path through processBlockBypassed.
juce::AudioProcessorParameter* KorvaneProcessor::getBypassParameter() const
{
    return bypassIsHostSwitch_ ? bypassParameter_ : nullptr;
}

bool KorvaneProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto main = layouts.getMainInputChannelSet();
    if (main != layouts.getMainOutputChannelSet())
        return false;
    if (main != juce::AudioChannelSet::mono() && main != juce::AudioChannelSet::stereo())
        return false;
    if (layouts.inputBuses.size() < 2)
        return true;
    const auto sidechain = layouts.getChannelSet(true, 1);
    return sidechain.isDisabled() || sidechain == juce::AudioChannelSet::mono() ||
           sidechain == juce::AudioChannelSet::stereo();
}

bool KorvaneProcessor::wantTrack() const noexcept
{
    return rawValue(params::track) >= 0.5f;
}

CompressorSettings KorvaneProcessor::readSettings(bool engaged) const noexcept
{
    CompressorSettings s;
    s.input = finiteValue(params::input);
    s.output = finiteValue(params::output);
    s.attack = finiteValue(params::attack);
    s.release = finiteValue(params::release);
    s.ratio = static_cast<int>(std::round(finiteValue(params::ratio)));
    s.engaged = engaged;
    return s;
}

EngineOptions KorvaneProcessor::readOptions() const noexcept
{
    EngineOptions o;
    o.linked = std::round(finiteValue(params::link)) == 1.0f;
    o.mix = std::clamp(static_cast<double>(finiteValue(params::mix)) / 100.0, 0.0, 1.0);
    o.scfHz = rawValue(params::scf) >= 0.5f
                  ? std::clamp(finiteValue(params::scfHz), params::scfHz.minimum, params::scfHz.maximum)
                  : 0.0f;
    o.punch = rawValue(params::punch) >= 0.5f;
    o.ext = rawValue(params::ext) >= 0.5f;
    o.extDb = std::clamp(finiteValue(params::extDb), params::extDb.minimum, params::extDb.maximum);
    o.hf = rawValue(params::hf) >= 0.5f;
    return o;
}

void KorvaneProcessor::prepareToPlay(double sampleRate, int maximumBlockSize)
{
    const int mainChannels = getBusCount(true) > 0 ? getChannelCountOfBus(true, 0) : 0;
    numProcessChannels_ = std::min(mainChannels, 2);
    const bool engaged = bypassParameter_->get() == false;
    lastSettings_ = readSettings(engaged);
    lastOptions_ = readOptions();
    if (getBusCount(true) < 2 || getChannelCountOfBus(true, 1) == 0)
        lastOptions_.ext = false;

    trackEngine_.setLowLatency(true);
    for (CompressorEngine* e : {&mixEngine_, &trackEngine_})
    {
        e->setSettings(lastSettings_);
        e->setOptions(lastOptions_);
        e->prepare(sampleRate, maximumBlockSize);
    }
    firstBlockAfterPrepare_ = true;
    activeEngine_ = wantTrack() ? &trackEngine_ : &mixEngine_;
    telemetry.publishActivePath(activeEngine_ == &trackEngine_);
    pathSwitch_.prepare(sampleRate);

    mixLatency_.store(mixEngine_.latencySamples());
    trackLatency_.store(trackEngine_.latencySamples());
    setLatencySamples(activeEngine_->latencySamples());

    const int bufferSize = std::max(maximumBlockSize, 64);
    grBuffer_.assign(static_cast<size_t>(bufferSize), 0.0f);
    telemetry.prepare(sampleRate, bufferSize, activeEngine_->latencySamples(),
                      std::max(mixEngine_.latencySamples(), trackEngine_.latencySamples()));
    learner_.prepare(sampleRate);
}

void KorvaneProcessor::reset()
{
    resetRequested_.exchange(true);
}

void KorvaneProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    runBlock(buffer, bypassParameter_->get() == false);
}

void KorvaneProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    runBlock(buffer, false);
}

void KorvaneProcessor::immediateSwitch(bool toTrack, const CompressorSettings& s, const EngineOptions& o,
                                       double matchGain) noexcept
{
    CompressorEngine& next = toTrack ? trackEngine_ : mixEngine_;
    next.reset();
    next.setSettings(s);
    next.setOptions(o);
    next.setMatchGain(matchGain);
    next.reset();
    if (&next != activeEngine_)
        next.copyStateFrom(*activeEngine_);
    activeEngine_ = &next;
    telemetry.publishActivePath(toTrack);
    telemetry.realign(next.latencySamples());
    learner_.restart();
}

void KorvaneProcessor::processSegments(float* left, float* right, int n, const float* extLeft,
                                       const float* extRight, float* trace, bool want,
                                       const CompressorSettings& s, const EngineOptions& o,
                                       double matchGain) noexcept
{
    // The new engine waits for twice its filter's half-length, so its input history is whole.
    const auto swapEngines = [&](bool toTrack)
    {
        immediateSwitch(toTrack, s, o, matchGain);
        pathSwitch_.settle(2 * activeEngine_->filterHalfLength());
    };
    if (pathSwitch_.begin(want != isTrackActive()))
        swapEngines(want);

    for (int done = 0; done < n;)
    {
        const int segment = pathSwitch_.nextSegment(n - done);
        if (segment >= 1)
        {
            float* l = left + done;
            float* r = right != nullptr ? right + done : nullptr;
            activeEngine_->process(l, r, segment, extLeft != nullptr ? extLeft + done : nullptr,
                                   extRight != nullptr ? extRight + done : nullptr,
                                   trace != nullptr ? trace + done : nullptr);
            for (int i = 0; i < segment; ++i)
            {
                const float g = pathSwitch_.gain(i);
                l[i] *= g;
                if (r != nullptr)
                    r[i] *= g;
            }
            done += segment;
        }
        if (pathSwitch_.advance(segment))
            swapEngines(wantTrack());
    }
}

void KorvaneProcessor::runBlock(juce::AudioBuffer<float>& buffer, bool engaged) noexcept
{
    const juce::ScopedNoDenormals noDenormals;
    const int n = buffer.getNumSamples();
    // Nothing is sized before the first prepare: such a block passes through untouched.
    if (n == 0 || numProcessChannels_ == 0 || buffer.getNumChannels() < numProcessChannels_ ||
        grBuffer_.empty())
        return;

    const bool want = wantTrack();
    if (resetRequested_.exchange(false))
    {
        if (want != isTrackActive())
            immediateSwitch(want, lastSettings_, lastOptions_, 1.0);
        pathSwitch_.cancel();
        activeEngine_->reset();
    }
    else if (firstBlockAfterPrepare_ && want != isTrackActive())
    {
        immediateSwitch(want, lastSettings_, lastOptions_, 1.0);
    }
    firstBlockAfterPrepare_ = false;

    const CompressorSettings settings = readSettings(engaged);
    if (!(settings == lastSettings_))
    {
        CompressorSettings withoutEngaged = settings;
        withoutEngaged.engaged = lastSettings_.engaged;
        if (!(withoutEngaged == lastSettings_))
            learner_.restart();
        activeEngine_->setSettings(settings);
        lastSettings_ = settings;
    }

    const float* extLeft = nullptr;
    const float* extRight = nullptr;
    if (getBusCount(true) >= 2)
    {
        const int sidechainChannels = getChannelCountOfBus(true, 1);
        const int k = getChannelCountOfBus(true, 0);
        if (sidechainChannels >= 1 && k + sidechainChannels <= buffer.getNumChannels())
        {
            extLeft = buffer.getReadPointer(k);
            extRight = sidechainChannels >= 2 ? buffer.getReadPointer(k + 1) : nullptr;
        }
    }

    EngineOptions options = readOptions();
    if (extLeft == nullptr)
        options.ext = false;
    if (!(options == lastOptions_))
    {
        learner_.restart();
        activeEngine_->setOptions(options);
        lastOptions_ = options;
    }

    const bool matchOn = rawValue(params::match) >= 0.5f;
    const bool learnNow = matchOn && engaged;
    float* left = buffer.getWritePointer(0);
    float* right = numProcessChannels_ == 2 ? buffer.getWritePointer(1) : nullptr;
    const float* channels[2] = {left, right != nullptr ? right : left};
    if (learnNow)
        learner_.measureInput(channels, numProcessChannels_, n);

    const bool traced = static_cast<int>(grBuffer_.size()) >= n;
    if (traced)
        telemetry.captureDry(left, right != nullptr ? right : left, n);

    const double matchGain = learner_.matchGain(matchOn);
    activeEngine_->setMatchGain(matchGain);

    float* trace = traced ? grBuffer_.data() : nullptr;
    if (pathSwitch_.isIdle() && want == isTrackActive())
        activeEngine_->process(left, right, n, extLeft, extRight, trace);
    else
        processSegments(left, right, n, extLeft, extRight, trace, want, settings, options, matchGain);

    float meter = 0.0f;
    if (engaged)
    {
        const CompressorEngine& e = *activeEngine_;
        meter = static_cast<float>(e.linkPosition() >= 1.0 ? e.linkedCore().gainReductionDb()
                                                           : std::min(e.leftCore().gainReductionDb(),
                                                                      e.rightCore().gainReductionDb()));
    }
    telemetry.publishMeter(meter);

    if (learnNow && learner_.measureOutput(channels, numProcessChannels_, n))
        telemetry.publishLearnedMatch(learner_.learnedDb());

    telemetry.afterBlock(left, right != nullptr ? right : left, n, trace, engaged);

    if (!buffer.hasBeenCleared())
    {
        const int totalOutputs = getTotalNumOutputChannels();
        for (int ch = numProcessChannels_; ch < std::min(totalOutputs, buffer.getNumChannels()); ++ch)
            buffer.clear(ch, 0, n);
    }
}

void KorvaneProcessor::reportLatency() noexcept
{
    setLatencySamples(engineLatency(wantTrack()));
}

void KorvaneProcessor::parameterChanged(const juce::String& parameterID, float)
{
    if (parameterID != ids::track)
        return;
    if (juce::MessageManager::existsAndIsCurrentThread())
        handleAsyncUpdate();
    else
        triggerAsyncUpdate();
}

void KorvaneProcessor::handleAsyncUpdate()
{
    reportLatency();
}

__attribute__((weak)) juce::AudioProcessorEditor* createKorvaneEditor(KorvaneProcessor& processor)
{
    return new juce::GenericAudioProcessorEditor(processor);
}

juce::AudioProcessorEditor* KorvaneProcessor::createEditor()
{
    return createKorvaneEditor(*this);
}

void KorvaneProcessor::getStateInformation(juce::MemoryBlock& destination)
{
    destination.reset();
    const auto state = parameters.copyState();
    const auto xml = state.createXml();
    if (xml == nullptr)
        return;
    // Every value is written as the shortest decimal that restores it exactly, not as whatever text
    // the tree holds (after a restore, the text that was read). A state saved, restored and saved
    // again is then the same bytes, which hosts compare to tell whether a project has changed; and a
    // default reads as it was set ("200.0", not the float's expansion "200.0000152587891").
    for (auto* child : xml->getChildWithTagNameIterator("PARAM"))
    {
        const auto id = child->getStringAttribute("id");
        const auto* parameter = parameters.getParameter(id);
        const auto* value = parameters.getRawParameterValue(id);
        if (parameter != nullptr && value != nullptr && std::isfinite(value->load()))
            child->setAttribute("value", storedValueText(*parameter, value->load()));
    }
    copyXmlToBinary(*xml, destination);
}

void KorvaneProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const auto xml = safexml::fromStateBlob(data, sizeInBytes);
    if (xml == nullptr || !xml->getTagName().equalsIgnoreCase(parameters.state.getType().toString()))
        return;

    // A non-finite stored value would poison the parameter: use its default instead. Values of our
    // parameters are read here and written back as plain numbers, so the framework never parses
    // outside text itself (its number reader overflows on long digit runs).
    for (auto* child : xml->getChildIterator())
    {
        if (!child->getTagName().equalsIgnoreCase("PARAM") || !child->hasAttribute("value"))
            continue;
        auto* p = parameters.getParameter(child->getStringAttribute("id"));
        const double value = safexml::readNumber(child->getStringAttribute("value"));
        if (std::isfinite(value))
        {
            if (p != nullptr)
                child->setAttribute("value", safexml::numberText(value));
            continue;
        }
        if (p != nullptr)
        {
            const float normalised = juce::jlimit(0.0f, 1.0f, p->getDefaultValue());
            const float legal = p->getNormalisableRange().snapToLegalValue(p->convertFrom0to1(normalised));
            child->setAttribute("value", static_cast<double>(legal));
        }
    }

    parameters.replaceState(juce::ValueTree::fromXml(*xml));

    for (auto* p : getParameters())
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(p);
        if (withId == nullptr)
            continue;
        bool present = false;
        for (auto* child : xml->getChildIterator())
            if (child->getStringAttribute("id") == withId->paramID)
            {
                present = true;
                break;
            }
        if (!present)
            p->setValueNotifyingHost(p->getDefaultValue());
    }
    telemetry.countStateLoad();
}

} // namespace korvane
