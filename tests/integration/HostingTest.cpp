// Loads the built VST3 and LV2 bundles through the framework's hosting classes, as a host does,
// and checks what a host sees: identity, buses, parameters, texts, latency, audio and state.
#include "Signals.h"
#include "presets/FactoryPresets.h"
#include "processor/ParameterTable.h"

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cmath>
#include <map>
#include <thread>

namespace
{

struct Format
{
    const char* name;
    bool isVst3;
};

class Hosting : public ::testing::TestWithParam<Format>
{
  protected:
    std::unique_ptr<juce::AudioPluginInstance> load(double sampleRate = 48000.0, int block = 512)
    {
        juce::AudioPluginFormat* format = nullptr;
        juce::String identifier;
        if (GetParam().isVst3)
        {
            format = &vst3;
            identifier = KORVANE_VST3_BUNDLE;
        }
        else
        {
            format = &lv2;
            // The bundle's folder is searched like a user's plug-in folder, then the plug-in is
            // found by its URI.
            format->searchPathsForPlugins(
                juce::FileSearchPath(juce::File(KORVANE_LV2_BUNDLE).getParentDirectory().getFullPathName()),
                false, false);
            identifier = KORVANE_LV2_URI;
        }
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile(found, identifier);
        if (found.isEmpty())
        {
            ADD_FAILURE() << "no plug-in found at " << identifier;
            return nullptr;
        }
        description = *found[0];
        juce::String error;
        auto instance = format->createInstanceFromDescription(description, sampleRate, block, error);
        EXPECT_TRUE(error.isEmpty()) << error;
        // The host's default layout: whatever buses the plug-in enables by default, nothing more.
        return instance;
    }

    static void pumpMessages() { juce::MessageManager::getInstance()->runDispatchLoopUntil(50); }

    static juce::AudioProcessorParameter* parameterNamed(juce::AudioProcessor& p, const juce::String& name)
    {
        for (auto* param : p.getParameters())
            if (param->getName(100) == name)
                return param;
        return nullptr;
    }

    juce::VST3PluginFormat vst3;
    juce::LV2PluginFormat lv2;
    juce::PluginDescription description;
};

TEST_P(Hosting, DescribesItselfAsKorvaneByDravelloSound)
{
    auto p = load();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(description.name, "Korvane");
    EXPECT_EQ(description.manufacturerName, "DRAVELLO SOUND");
    EXPECT_FALSE(description.isInstrument);
    if (GetParam().isVst3)
    {
        EXPECT_EQ(description.version, "1.2.0");
        EXPECT_EQ(description.category, "Fx|Dynamics");
    }
    else
    {
        EXPECT_EQ(description.fileOrIdentifier, KORVANE_LV2_URI);
    }
    EXPECT_EQ(p->getName(), "Korvane");
}

TEST_P(Hosting, ShowsItsBusesAndAcceptsOnlyItsLayouts)
{
    auto p = load();
    ASSERT_NE(p, nullptr);
    ASSERT_GE(p->getBusCount(true), 1);
    EXPECT_EQ(p->getMainBusNumInputChannels(), 2);
    EXPECT_EQ(p->getMainBusNumOutputChannels(), 2);
    if (!GetParam().isVst3)
        return; // an LV2 plug-in has fixed ports: there is no layout negotiation
    EXPECT_EQ(p->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p->getBus(false, 0)->getName(), "Output");
    ASSERT_EQ(p->getBusCount(true), 2);
    EXPECT_EQ(p->getBus(true, 1)->getName(), "Sidechain");
    EXPECT_FALSE(p->getBus(true, 1)->isEnabled()); // optional, off until the host enables it

    using S = juce::AudioChannelSet;
    auto layoutOf = [](S in, S out, S sidechain)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add(in);
        l.inputBuses.add(sidechain);
        l.outputBuses.add(out);
        return l;
    };
    EXPECT_TRUE(p->checkBusesLayoutSupported(layoutOf(S::stereo(), S::stereo(), S::stereo())));
    EXPECT_TRUE(p->checkBusesLayoutSupported(layoutOf(S::mono(), S::mono(), S::disabled())));
    EXPECT_FALSE(p->checkBusesLayoutSupported(layoutOf(S::mono(), S::stereo(), S::disabled())));
}

TEST_P(Hosting, ListsTheSeventeenParametersInOrder)
{
    auto p = load();
    ASSERT_NE(p, nullptr);
    const char* names[] = {"Input",
                           "Output",
                           "Attack",
                           "Release",
                           "Ratio",
                           "Bypass",
                           "Stereo Link",
                           "Dry/Wet",
                           "HF Make-Up",
                           "Sidechain Punch",
                           "Sidechain Filter",
                           "Sidechain Filter Freq",
                           "External Sidechain",
                           "External Sidechain Level",
                           "Meter",
                           "Bypass Level Match",
                           "Track Mode"};
    juce::StringArray seen;
    for (auto* param : p->getParameters())
        seen.add(param->getName(100));
    if (!GetParam().isVst3)
    {
        // The framework's LV2 host adds its own "Bypass" for the plug-in's enable port, and lists
        // parameters by their URIs rather than in the plug-in's order.
        ASSERT_EQ(seen.size(), 18) << seen.joinIntoString(", ").toStdString();
        EXPECT_EQ(seen.indexOf("Bypass"), 0);
        seen.remove(0);
        juce::StringArray expected(names, 17);
        expected.sort(false);
        seen.sort(false);
        EXPECT_EQ(seen, expected);
    }
    else
    {
        ASSERT_EQ(seen.size(), 17) << seen.joinIntoString(", ").toStdString();
        for (int i = 0; i < 17; ++i)
            EXPECT_EQ(seen[i], names[i]);
        for (int i = 0; i < 17; ++i)
            EXPECT_EQ(p->getParameters()[i]->isAutomatable(), i < 14) << names[i];
    }
}

TEST_P(Hosting, ShowsValueTextsThroughTheHost)
{
    auto p = load();
    ASSERT_NE(p, nullptr);
    auto text = [&](const char* name, float normalised)
    {
        auto* param = parameterNamed(*p, name);
        return param != nullptr ? param->getText(normalised, 100) : juce::String("<missing>");
    };
    if (!GetParam().isVst3)
    {
        // LV2 hosts show control port values; the ranges and defaults carry the meaning.
        EXPECT_NE(parameterNamed(*p, "Input"), nullptr);
        return;
    }
    EXPECT_EQ(text("Input", 0.0f), "-Inf dB");
    EXPECT_EQ(text("Output", 0.5f), "-24.00 dB");
    EXPECT_EQ(text("Ratio", 1.0f), "ALL");
    EXPECT_EQ(text("Dry/Wet", 1.0f), "100 %");
    EXPECT_EQ(text("Sidechain Filter Freq", 0.0f), "53.1 Hz");
    EXPECT_EQ(text("External Sidechain Level", 1.0f), "+35.0 dB");
}

TEST_P(Hosting, ReportsTheLatencyOfTheSelectedEngine)
{
    auto p = load();
    ASSERT_NE(p, nullptr);
    p->prepareToPlay(48000.0, 512);
    juce::AudioBuffer<float> buffer(std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()),
                                    512);
    juce::MidiBuffer midi;
    // LV2 reports latency through an output port, read after a run.
    auto runBlocks = [&]
    {
        for (int i = 0; i < 4; ++i)
        {
            buffer.clear();
            p->processBlock(buffer, midi);
            pumpMessages();
        }
    };
    runBlocks();
    EXPECT_EQ(p->getLatencySamples(), 86);

    auto* track = parameterNamed(*p, "Track Mode");
    ASSERT_NE(track, nullptr);
    track->setValueNotifyingHost(1.0f);
    runBlocks();
    EXPECT_EQ(p->getLatencySamples(), 4);
    p->releaseResources();
}

TEST_P(Hosting, CompressesALoudTone)
{
    auto p = load();
    ASSERT_NE(p, nullptr);
    p->prepareToPlay(48000.0, 512);
    const int n = 48000;
    const auto tone = korvane::test::sine(1000.0, 0.9, 48000.0, n);
    std::vector<float> out(n);
    juce::MidiBuffer midi;
    const int channels = std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
    for (int start = 0; start + 512 <= n; start += 512)
    {
        juce::AudioBuffer<float> buffer(channels, 512);
        buffer.clear();
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom(ch, 0, tone.data() + start, 512);
        p->processBlock(buffer, midi);
        std::copy_n(buffer.getReadPointer(0), 512, out.data() + start);
    }
    const double inRms = korvane::test::rms(tone, n / 2, n - 512);
    const double outRms = korvane::test::rms(out, n / 2, n - 512);
    // Default knobs: about -2.3 dB of static gain plus several dB of gain reduction.
    EXPECT_LT(korvane::test::toDb(outRms / inRms), -6.0);
    EXPECT_GT(korvane::test::toDb(outRms / inRms), -30.0);
    p->releaseResources();
}

// Hosts run a plug-in with its default layout, optional buses left unconnected, and with blocks of
// any length up to the prepared one.
TEST_P(Hosting, ProcessesItsDefaultLayoutAtEveryBlockSize)
{
    auto p = load(44100.0, 1024);
    ASSERT_NE(p, nullptr);
    p->prepareToPlay(44100.0, 1024);
    const auto tone = korvane::test::sine(440.0, 0.8, 44100.0, 1024);
    const int channels = std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
    juce::MidiBuffer midi;
    for (int block : {1, 7, 64, 441, 512, 1024})
    {
        juce::AudioBuffer<float> buffer(channels, block);
        buffer.clear();
        for (int ch = 0; ch < p->getMainBusNumInputChannels(); ++ch)
            buffer.copyFrom(ch, 0, tone.data(), block);
        p->processBlock(buffer, midi);
        for (int ch = 0; ch < p->getMainBusNumOutputChannels(); ++ch)
            for (int i = 0; i < block; ++i)
                ASSERT_TRUE(std::isfinite(buffer.getSample(ch, i))) << "block " << block;
    }
    p->releaseResources();
}

TEST_P(Hosting, CompressesByAnExternalSidechainWhenTheHostConnectsIt)
{
    auto p = load();
    ASSERT_NE(p, nullptr);
    if (GetParam().isVst3)
    {
        ASSERT_TRUE(p->enableAllBuses());
    }
    ASSERT_EQ(p->getTotalNumInputChannels(), 4);
    p->prepareToPlay(48000.0, 512);
    const int n = 48000;
    const auto programme = korvane::test::sine(440.0, 0.03, 48000.0, n); // about -30 dBFS: barely compressed
    const auto key = korvane::test::sine(100.0, 0.9, 48000.0, n);
    juce::MidiBuffer midi;
    // Output level over the second half of one second, after settling.
    auto outputDb = [&]
    {
        std::vector<float> out(n);
        for (int start = 0; start + 512 <= n; start += 512)
        {
            juce::AudioBuffer<float> buffer(4, 512);
            for (int ch = 0; ch < 2; ++ch)
            {
                buffer.copyFrom(ch, 0, programme.data() + start, 512);
                buffer.copyFrom(ch + 2, 0, key.data() + start, 512);
            }
            p->processBlock(buffer, midi);
            std::copy_n(buffer.getReadPointer(0), 512, out.data() + start);
        }
        return korvane::test::toDb(korvane::test::rms(out, n / 2, n - 512));
    };
    const double internal = outputDb();
    auto* ext = parameterNamed(*p, "External Sidechain");
    ASSERT_NE(ext, nullptr);
    ext->setValueNotifyingHost(1.0f);
    const double external = outputDb();
    // The loud key drives the gain cell deep into reduction; the quiet programme alone does not.
    EXPECT_LT(external, internal - 10.0);
    p->releaseResources();
}

TEST_P(Hosting, StateSavedByOneInstanceRestoresInAnother)
{
    auto a = load();
    auto b = load();
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Parameter changes reach an LV2 plug-in with its next run, so both instances process a block
    // after each change, as they would in a host.
    auto runOnce = [](juce::AudioPluginInstance& p)
    {
        p.prepareToPlay(48000.0, 256);
        juce::AudioBuffer<float> buffer(std::max(p.getTotalNumInputChannels(), p.getTotalNumOutputChannels()),
                                        256);
        buffer.clear();
        juce::MidiBuffer midi;
        p.processBlock(buffer, midi);
        pumpMessages();
    };
    const std::pair<const char*, float> values[] = {{"Input", 0.3f},
                                                    {"Output", 0.8f},
                                                    {"Attack", 0.25f},
                                                    {"Release", 0.9f},
                                                    {"Ratio", 0.5f},
                                                    {"Stereo Link", 0.0f},
                                                    {"Dry/Wet", 0.37f},
                                                    {"HF Make-Up", 1.0f},
                                                    {"Sidechain Punch", 1.0f},
                                                    {"Sidechain Filter", 1.0f},
                                                    {"Sidechain Filter Freq", 0.6f},
                                                    {"External Sidechain", 1.0f},
                                                    {"External Sidechain Level", 0.2f},
                                                    {"Meter", 1.0f},
                                                    {"Bypass Level Match", 1.0f},
                                                    {"Track Mode", 1.0f}};
    for (const auto& [name, value] : values)
        parameterNamed(*a, name)->setValueNotifyingHost(value);
    runOnce(*a);
    juce::MemoryBlock state;
    a->getStateInformation(state);
    b->setStateInformation(state.getData(), static_cast<int>(state.getSize()));
    runOnce(*b);
    for (const auto& [name, value] : values)
        EXPECT_NEAR(parameterNamed(*b, name)->getValue(), value, 1e-4) << name;
}

// The normalised value bank entry `index` gives a parameter: the entry's record, every default for
// "Default", and the default for what the bank does not hold (bypass, ext and the panel's switches).
// An LV2 host knows only a parameter's plain range and scales it linearly; a VST3 host sees the
// plug-in's own laws.
float bankValue(int index, const korvane::params::Spec& spec, bool pluginLaws)
{
    namespace params = korvane::params;
    const auto& s = korvane::factoryPresets[static_cast<size_t>(index)].settings;
    const std::map<const params::Spec*, float> recorded = {{&params::input, s.input},
                                                           {&params::output, s.output},
                                                           {&params::attack, s.attack},
                                                           {&params::release, s.release},
                                                           {&params::ratio, static_cast<float>(s.ratio)},
                                                           {&params::mix, s.mix},
                                                           {&params::hf, s.hf ? 1.0f : 0.0f},
                                                           {&params::punch, s.punch ? 1.0f : 0.0f},
                                                           {&params::scf, s.scf ? 1.0f : 0.0f},
                                                           {&params::scfHz, s.scfHz},
                                                           {&params::link, static_cast<float>(s.link)}};
    const auto found = recorded.find(&spec);
    const float plain = index != 0 && found != recorded.end() ? found->second : spec.defaultValue;
    if (&spec == &params::scfHz && pluginLaws) // logarithmic law
        return std::log(plain / spec.minimum) / std::log(spec.maximum / spec.minimum);
    return (plain - spec.minimum) / (spec.maximum - spec.minimum);
}

// Hands a preset file to a hosted VST3 plug-in as a host's preset browser does: the SDK's reader
// checks the class ID and gives the "Comp" chunk to the component and its controller.
struct Vst3PresetLoader : juce::ExtensionsVisitor
{
    explicit Vst3PresetLoader(const juce::MemoryBlock& f) : file(f) {}
    void visitVST3Client(const VST3Client& client) override { loaded = client.setPreset(file); }
    const juce::MemoryBlock& file;
    bool loaded = false;
};

// Every factory preset, through the host's own preset path: the LV2 host lists the bundle's presets
// as programs and restores one through the state interface; the VST3 host reads the installed
// preset file. Each leaves the seventeen parameters at the bank's values.
TEST_P(Hosting, RestoresEveryFactoryPresetThroughTheHostsPresetList)
{
    auto p = load();
    ASSERT_NE(p, nullptr);
    p->prepareToPlay(48000.0, 256);
    juce::AudioBuffer<float> buffer(std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels()),
                                    256);
    juce::MidiBuffer midi;
    auto runOnce = [&]
    {
        buffer.clear();
        p->processBlock(buffer, midi);
        pumpMessages();
    };
    // Start away from "Default", so a value the preset fails to set shows (a value every parameter
    // can hold, so the host's copy is what the plug-in holds). Parameter changes reach an LV2
    // plug-in with its next run, and the plug-in tells the host its new values there.
    for (auto* param : p->getParameters())
        param->setValueNotifyingHost(1.0f);
    runOnce();

    std::map<juce::String, juce::AudioProcessorParameter*> byName;
    const auto& hosted = p->getParameters();
    // The LV2 host's own "Bypass" for the enable port comes first; the plug-in's follows.
    for (int i = GetParam().isVst3 ? 0 : 1; i < hosted.size(); ++i)
        byName[hosted[i]->getName(100)] = hosted[i];

    juce::StringArray lv2Names;
    for (int i = 0; i < p->getNumPrograms(); ++i)
        lv2Names.add(p->getProgramName(i));
    if (!GetParam().isVst3)
    {
        EXPECT_EQ(lv2Names.size(), korvane::numFactoryPresets) << lv2Names.joinIntoString(", ");
    }

    for (int index = 0; index < korvane::numFactoryPresets; ++index)
    {
        const auto& entry = korvane::factoryPresets[static_cast<size_t>(index)];
        const juce::String name(entry.name.data(), entry.name.size());
        SCOPED_TRACE(name.toStdString());
        if (GetParam().isVst3)
        {
            juce::String path = juce::String(KORVANE_VST3_PRESETS) + "/DRAVELLO SOUND/Korvane/";
            if (!entry.category.empty())
                path << juce::String(entry.category.data(), entry.category.size()) << "/";
            juce::MemoryBlock file;
            ASSERT_TRUE(juce::File(path + name + ".vstpreset").loadFileAsData(file)) << path;
            Vst3PresetLoader loader(file);
            p->getExtensions(loader);
            ASSERT_TRUE(loader.loaded);
            // The plug-in's state now names the preset, which the editor's bar shows.
            juce::MemoryBlock state;
            p->getStateInformation(state);
            const auto xml =
                juce::AudioProcessor::getXmlFromBinary(state.getData(), static_cast<int>(state.getSize()));
            ASSERT_NE(xml, nullptr);
            juce::MemoryBlock component;
            component.fromBase64Encoding(xml->getChildElementAllSubText("IComponent", {}));
            const auto ownState = juce::AudioProcessor::getXmlFromBinary(
                component.getData(), static_cast<int>(component.getSize()));
            ASSERT_NE(ownState, nullptr);
            EXPECT_EQ(ownState->getStringAttribute("preset"), name);
        }
        else
        {
            const int program = lv2Names.indexOf(name);
            ASSERT_GE(program, 0);
            p->setCurrentProgram(program);
        }
        runOnce();
        for (const auto* spec : korvane::params::all)
        {
            ASSERT_EQ(byName.count(spec->name), 1u) << spec->name;
            EXPECT_NEAR(byName[spec->name]->getValue(), bankValue(index, *spec, GetParam().isVst3), 1e-4)
                << spec->name;
        }
    }
    p->releaseResources();
}

// The panel's Bypass is the plug-in's own "Bypass" parameter. Under VST3 it is also the host's
// bypass switch; an LV2 host switches the plug-in through its enable port, shown by the framework's
// host as a parameter of its own, also named "Bypass".
TEST_P(Hosting, BypassStaysWhereThePanelOrTheHostPutsItAndIsNotEchoedEveryBlock)
{
    auto p = load();
    ASSERT_NE(p, nullptr);
    p->prepareToPlay(48000.0, 512);
    juce::AudioProcessorParameter* panelBypass = nullptr;
    for (auto* param : p->getParameters())
        if (param->getName(100) == "Bypass" && (GetParam().isVst3 || param != p->getBypassParameter()))
            panelBypass = param;
    ASSERT_NE(panelBypass, nullptr);
    auto* hostBypass = p->getBypassParameter();
    ASSERT_NE(hostBypass, nullptr);

    struct Echoes : juce::AudioProcessorListener
    {
        void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
        {
            ++changes[index];
        }
        void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
        std::map<int, int> changes;
    } echoes;

    const auto tone = korvane::test::sine(1000.0, 0.9, 48000.0, 512);
    const int channels = std::max(p->getTotalNumInputChannels(), p->getTotalNumOutputChannels());
    juce::MidiBuffer midi;
    // Output level against input level over the last of 60 blocks (0.64 s), in dB.
    auto gainDb = [&]
    {
        juce::AudioBuffer<float> buffer(channels, 512);
        for (int block = 0; block < 60; ++block)
        {
            buffer.clear();
            for (int ch = 0; ch < 2; ++ch)
                buffer.copyFrom(ch, 0, tone.data(), 512);
            p->processBlock(buffer, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(5); // where echoes would arrive
        }
        return korvane::test::toDb(buffer.getRMSLevel(0, 0, 512) / korvane::test::rms(tone, 0, 512));
    };
    const double engaged = gainDb();
    ASSERT_LT(engaged, -6.0); // default knobs: static gain and several dB of reduction

    p->addListener(&echoes);
    panelBypass->setValueNotifyingHost(1.0f);
    const int setItself = echoes.changes[panelBypass->getParameterIndex()];
    EXPECT_NEAR(gainDb(), 0.0, 0.5) << "the panel's Bypass is heard";
    EXPECT_EQ(panelBypass->getValue(), 1.0f) << "the panel's Bypass stays on";
    EXPECT_LE(echoes.changes[panelBypass->getParameterIndex()] - setItself, 1) << "echoed back every block";
    panelBypass->setValueNotifyingHost(0.0f);
    EXPECT_LT(gainDb(), -6.0);

    if (!GetParam().isVst3)
    {
        // The host's own switch, through the enable port.
        hostBypass->setValueNotifyingHost(1.0f);
        EXPECT_NEAR(gainDb(), 0.0, 0.5) << "the host's bypass is heard";
        EXPECT_EQ(panelBypass->getValue(), 0.0f) << "the host's switch leaves the panel's alone";
        hostBypass->setValueNotifyingHost(0.0f);
        EXPECT_LT(gainDb(), -6.0);
    }
    p->removeListener(&echoes);
    p->releaseResources();
}

// A host opens the plug-in's editor in a window of its own while the audio keeps running, closes
// it, and opens it again: the skinned editor comes up at its own size each time.
TEST(HostingEditor, Vst3EditorOpensAndClosesTwiceWhileAudioRuns)
{
    juce::VST3PluginFormat vst3;
    juce::OwnedArray<juce::PluginDescription> found;
    vst3.findAllTypesForFile(found, KORVANE_VST3_BUNDLE);
    ASSERT_FALSE(found.isEmpty());
    juce::String error;
    auto plugin = vst3.createInstanceFromDescription(*found[0], 48000.0, 256, error);
    ASSERT_NE(plugin, nullptr) << error;
    ASSERT_TRUE(plugin->hasEditor());
    plugin->prepareToPlay(48000.0, 256);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread audio(
        [&]
        {
            const auto tone = korvane::test::sine(220.0, 0.7, 48000.0, 256);
            juce::AudioBuffer<float> buffer(
                std::max(plugin->getTotalNumInputChannels(), plugin->getTotalNumOutputChannels()), 256);
            juce::MidiBuffer midi;
            while (!stop)
            {
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom(ch, 0, tone.data(), 256);
                plugin->processBlock(buffer, midi);
                blocks.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });

    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        std::unique_ptr<juce::AudioProcessorEditor> editor(plugin->createEditorIfNeeded());
        ASSERT_NE(editor, nullptr);
        // As a host does: the plug-in's view in a window of its own on the desktop.
        editor->addToDesktop(juce::ComponentPeer::windowHasTitleBar);
        editor->setVisible(true);
        const int blocksBefore = blocks.load();
        for (int i = 0; i < 200 && (editor->getWidth() != 1159 || blocks.load() < blocksBefore + 20); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(editor->getWidth(), 1159);
        EXPECT_EQ(editor->getHeight(), 496);
        EXPECT_GE(blocks.load(), blocksBefore + 20) << "the audio kept running with the editor open";
        editor.reset();
        juce::MessageManager::getInstance()->runDispatchLoopUntil(50);
        EXPECT_EQ(plugin->getActiveEditor(), nullptr);
    }

    stop = true;
    audio.join();
    plugin->releaseResources();
}

INSTANTIATE_TEST_SUITE_P(Formats, Hosting, ::testing::Values(Format{"VST3", true}, Format{"LV2", false}),
                         [](const auto& testInfo) { return std::string(testInfo.param.name); });

} // namespace
