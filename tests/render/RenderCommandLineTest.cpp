// The renderer's command line: settings reaching the processor, formats kept, and every kind of bad
// input refused with one line and no file left behind.
#include "KorvaneProcessor.h"
#include "ParameterIds.h"
#include "PresetFile.h"
#include "RenderRig.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace korvane::test
{
namespace
{

// The "current" column of --list-params, by parameter id.
std::map<std::string, std::string> currentTexts(const std::string& listing)
{
    std::map<std::string, std::string> texts;
    std::istringstream lines(listing);
    std::string line, header;
    std::getline(lines, header);
    const auto column = header.find("current");
    while (std::getline(lines, line))
        if (line.size() > column)
            texts[line.substr(0, line.find(' '))] = line.substr(column);
    return texts;
}

TEST(RenderCommandLine, SetTextsReachTheParametersThroughTheirOwnParsing)
{
    RenderRig rig;
    const auto r =
        rig.run({"--list-params", "--set",  "input=-18",     "--set", "ratio=ALL",  "--set",     "attack=5",
                 "--set",         "mix=60", "--set",         "scf=1", "--set",      "scfhz=120", "--set",
                 "output=6",      "--set",  "link=unlinked", "--set", "extdb=+3.5", "--track"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto texts = currentTexts(r.out);
    ASSERT_EQ(texts.size(), 17u) << r.out;
    EXPECT_EQ(texts.at("input"), "-18.00 dB");
    EXPECT_EQ(texts.at("output"), "-6.00 dB") << "a positive level is mirrored, as typed on the panel";
    EXPECT_EQ(texts.at("ratio"), "ALL");
    EXPECT_EQ(texts.at("attack"), "5.00");
    EXPECT_EQ(texts.at("mix"), "60 %");
    EXPECT_EQ(texts.at("scf"), "On");
    EXPECT_EQ(texts.at("scfhz"), "120 Hz");
    EXPECT_EQ(texts.at("link"), "Unlinked");
    EXPECT_EQ(texts.at("extdb"), "+3.5 dB");
    EXPECT_EQ(texts.at("track"), "On");
    EXPECT_EQ(texts.at("release"), "5.00") << "untouched parameters keep their defaults";
}

TEST(RenderCommandLine, PresetsByNameAndByFile)
{
    RenderRig rig;
    for (const char* name : {"Vocal Pop Air", "vocal pop air"})
    {
        const auto r = rig.run({"--preset", name, "--list-params"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto texts = currentTexts(r.out);
        EXPECT_EQ(texts.at("hf"), "On") << name;
        EXPECT_EQ(texts.at("scf"), "On") << name;
        EXPECT_EQ(texts.at("scfhz"), "120 Hz") << name;
        EXPECT_EQ(texts.at("release"), "6.00") << name;
    }

    // A user's file, written by the preset code itself, including the sidechain part.
    {
        KorvaneProcessor processor;
        auto set = [&](const char* id, float v)
        {
            auto* p = processor.parameters.getParameter(id);
            p->setValueNotifyingHost(p->convertTo0to1(v));
        };
        set(ids::ratio, 2.0f);
        set(ids::mix, 25.0f);
        set(ids::ext, 1.0f);
        set(ids::extDb, -12.0f);
        ASSERT_TRUE(writePresetFile(processor.parameters, rig.file("My Bus.kvpreset")));
    }
    const auto r = rig.run({"--preset", "My Bus.kvpreset", "--set", "mix=30", "--list-params"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto texts = currentTexts(r.out);
    EXPECT_EQ(texts.at("ratio"), "12:1");
    EXPECT_EQ(texts.at("mix"), "30 %") << "--set comes after the preset";
    EXPECT_EQ(texts.at("ext"), "On");
    EXPECT_EQ(texts.at("extdb"), "-12.0 dB");

    // The report names the preset that was rendered.
    const auto tone = sine(1000.0, 0.1, 48000.0, 4800);
    rig.write("in.wav", {tone});
    const auto render = rig.run({"in.wav", "out.wav", "--preset", "Brickwall 20:1", "--json"});
    ASSERT_EQ(render.exitCode, 0) << render.err;
    EXPECT_EQ(render.json()["preset"].toString(), "Brickwall 20:1");

    const auto list = rig.run({"--list-presets"});
    ASSERT_EQ(list.exitCode, 0);
    EXPECT_NE(list.out.find("Drums\n  Kick Punch\n"), std::string::npos);
    EXPECT_NE(list.out.find("FX & Utility\n"), std::string::npos);
    EXPECT_LT(list.out.find("Kick Punch"), list.out.find("Brickwall 20:1"));
}

TEST(RenderCommandLine, OutputKeepsTheInputFormatAndDepth)
{
    RenderRig rig;
    const auto tone = sine(1000.0, 0.25, 44100.0, 4410);
    struct Case
    {
        const char* in;
        int bits;
        int channels;
        std::vector<std::string> extra;
        const char* out;
        const char* format;
        int outBits;
        bool floatData;
    };
    const Case cases[] = {
        {"a.wav", 16, 2, {}, "a-out.wav", "WAV file", 16, false},
        {"b.wav", 24, 1, {}, "b-out.wav", "WAV file", 24, false},
        {"c.wav", 32, 2, {}, "c-out.wav", "WAV file", 32, true},
        {"d.aif", 24, 2, {}, "d-out.aiff", "AIFF file", 24, false},
        {"e.flac", 16, 2, {}, "e-out.flac", "FLAC file", 16, false},
        {"f.flac", 24, 1, {}, "f-out.flac", "FLAC file", 24, false},
        {"g.flac", 16, 2, {"--float"}, "g-out.wav", "WAV file", 32, true},
    };
    for (const auto& c : cases)
    {
        rig.write(c.in, std::vector<std::vector<float>>(static_cast<size_t>(c.channels), tone), 44100.0,
                  c.bits);
        std::vector<std::string> args{c.in, c.out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = rig.run(args);
        ASSERT_EQ(r.exitCode, 0) << c.in << ": " << r.err;
        const auto out = rig.read(c.out);
        EXPECT_EQ(out.formatName, c.format) << c.in;
        EXPECT_EQ(out.bitsPerSample, c.outBits) << c.in;
        EXPECT_EQ(out.floatData, c.floatData) << c.in;
        EXPECT_EQ(static_cast<int>(out.channels.size()), c.channels) << c.in;
        EXPECT_EQ(out.sampleRate, 44100.0) << c.in;
    }
}

TEST(RenderCommandLine, BadInputFailsWithOneLineAndLeavesNoFile)
{
    RenderRig rig;
    const auto tone = sine(1000.0, 0.25, 48000.0, 4800);
    rig.write("in.wav", {tone, tone});
    rig.write("in-44k.wav", {tone}, 44100.0);
    rig.write("three.wav", {tone, tone, tone});
    rig.file("text.wav").replaceWithText("RIFF? no, just words\n");
    rig.file("notes.kvpreset").replaceWithText("<notes>not a preset</notes>\n");
    rig.file("folder").createDirectory();
    const auto baseline = rig.scratch().findChildFiles(juce::File::findFilesAndDirectories, false);
    juce::MemoryBlock inputBefore, inputAfter;
    rig.file("in.wav").loadFileAsData(inputBefore);

    struct Case
    {
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {{"absent.wav", "out.wav"}, "cannot open 'absent.wav': no such file"},
        {{"folder", "out.wav"}, "it is a folder"},
        {{"text.wav", "out.wav"}, "is not a WAV, AIFF or FLAC file"},
        {{"three.wav", "out.wav"}, "has 3 channels"},
        {{"in.wav", "out.wav", "--preset", "Vocal Smooth Extra"}, "unknown preset 'Vocal Smooth Extra'"},
        {{"in.wav", "out.wav", "--preset", "gone.kvpreset"}, "preset file 'gone.kvpreset' does not exist"},
        {{"in.wav", "out.wav", "--preset", "notes.kvpreset"}, "is not a Korvane preset file"},
        {{"in.wav", "out.wav", "--set", "ratioo=8"}, "unknown parameter 'ratioo'"},
        {{"in.wav", "out.wav", "--set", "ratio=banana"}, "cannot read 'banana' for ratio"},
        {{"in.wav", "out.wav", "--set", "ratio=10:1"}, "cannot read '10:1' for ratio"},
        {{"in.wav", "out.wav", "--set", "input=loud"}, "cannot read 'loud' for input"},
        {{"in.wav", "out.wav", "--set", "mix=150"}, "outside 0.0 .. 100.0"},
        {{"in.wav", "out.wav", "--set", "hf=maybe"}, "cannot read 'maybe' for hf"},
        {{"in.wav", "out.wav", "--set", "link=both"}, "expected one of Unlinked, Linked"},
        {{"in.wav", "out.wav", "--set", "mix"}, "--set takes ID=TEXT"},
        {{"in.wav", "in.wav"}, "is the input file"},
        {{"in.wav", "./folder/../in.wav"}, "is the input file"},
        {{"in.wav", "missing/out.wav"}, "does not exist"},
        {{"in.wav", "folder"}, "is a folder"},
        {{"in.wav", "/sys/korvane-render-test.wav"}, "cannot write '/sys/korvane-render-test.wav'"},
        {{"in.wav", "out.flac"}, "must be a .wav"},
        {{"in.wav", "out.aiff", "--float"}, "--float writes a WAV file"},
        {{"in.wav", "out.wav", "--sidechain", "absent.wav"}, "cannot open 'absent.wav': no such file"},
        {{"in.wav", "out.wav", "--sidechain", "in-44k.wav"}, "44100 Hz but the input is at 48000 Hz"},
        {{"in.wav", "out.wav", "--gr-plot", "gr.jpg"}, "PNG"},
        {{"in.wav", "out.wav", "--gr-plot", "missing/gr.png"}, "does not exist"},
        {{"in.wav", "out.wav", "--block", "0"}, "--block takes a whole number"},
        {{"in.wav", "out.wav", "--fast"}, "unknown option --fast"},
        {{"in.wav"}, "needs IN and OUT"},
        {{"in.wav", "out.wav", "extra.wav"}, "takes exactly two files"},
    };
    for (const auto& c : cases)
    {
        const auto r = rig.run(c.args);
        const std::string what = c.args.back();
        EXPECT_NE(r.exitCode, 0) << what;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected '" << c.message << "' in: " << r.err;
        EXPECT_EQ(r.err.find("korvane-render: "), 0u) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        const auto now = rig.scratch().findChildFiles(juce::File::findFilesAndDirectories, false);
        EXPECT_EQ(now.size(), baseline.size()) << what << ": no output and no temporary file may be left";
    }
    rig.file("in.wav").loadFileAsData(inputAfter);
    EXPECT_TRUE(inputAfter == inputBefore) << "OUT == IN must not touch IN";
}

TEST(RenderCommandLine, AFailedRunLeavesAnExistingOutputUntouched)
{
    RenderRig rig;
    rig.file("broken.wav").replaceWithText("not audio");
    const auto tone = sine(1000.0, 0.25, 48000.0, 4800);
    rig.write("in.wav", {tone});
    rig.file("out.wav").replaceWithText("the previous render");

    EXPECT_NE(rig.run({"broken.wav", "out.wav"}).exitCode, 0);
    EXPECT_NE(rig.run({"in.wav", "out.wav", "--set", "attack=fast"}).exitCode, 0);
    EXPECT_EQ(rig.file("out.wav").loadFileAsString(), "the previous render");
    EXPECT_EQ(rig.scratch().getNumberOfChildFiles(juce::File::findFiles), 3)
        << "no temporary file may be left";

    // A successful run replaces it.
    ASSERT_EQ(rig.run({"in.wav", "out.wav"}).exitCode, 0);
    EXPECT_EQ(rig.read("out.wav").channels.size(), 1u);
}

} // namespace
} // namespace korvane::test
