/*
 * Tests for writing and reading preset files, using a fresh processor and a temporary folder for
 * each test. They cover the exact round trip, the byte-exact XML text, folder creation and
 * replacement on write, and the tolerant parsing rules. They also cover inputs that must be
 * refused without touching the caller's records, UTF-16 input, and saved problem files. The last
 * tests record host notifications to check how many parameters applySettings and applyExtDb set,
 * and in what order and gestures.
 */
#include "presets/PresetFile.h"
#include "processor/KorvaneProcessor.h"
#include "processor/ParameterIds.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane
{
namespace
{

// A processor for the parameters and a fresh folder for the files, removed afterwards.
class PresetFile : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The process id in the name keeps test runs in separate processes apart.
        // getNonexistentChildFile also picks a name no existing entry uses.
        folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                     .getNonexistentChildFile("korvane-presets-test-" + juce::String(getpid()), "", false);
        // An assertion in SetUp stops the test before any file operation runs against a missing
        // folder.
        ASSERT_TRUE(folder.createDirectory());
    }
    // Removes everything the test made, including the named pipe.
    void TearDown() override { folder.deleteRecursively(); }

    // setValueNotifyingHost takes a 0 to 1 value, so the plain value is converted through the
    // parameter's own range first. This also snaps it to the range's steps.
    void setPlain(const char* id, float plain)
    {
        auto* p = processor.parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(plain));
    }
    // Reads the plain (denormalised) value straight from the parameter state.
    float plain(const char* id) const { return processor.parameters.getRawParameterValue(id)->load(); }

    // Uses EXPECT, not ASSERT, because GoogleTest's ASSERT macros only work in functions returning
    // void.
    juce::File writeText(const juce::String& name, const juce::String& text)
    {
        const auto f = folder.getChildFile(name);
        EXPECT_TRUE(f.replaceWithText(text));
        return f;
    }

    KorvaneProcessor processor;
    juce::File folder;
};

// A record far from the defaults, so any field a file touches shows.
PresetSettings startRecord()
{
    // Each field differs from the layout defaults, so any field a file sets or fails to leave
    // alone shows up in the comparison.
    PresetSettings s;
    s.input = 0.3f;
    s.output = 0.4f;
    s.attack = 0.6f;
    s.release = 0.7f;
    s.ratio = 3;
    s.mix = 55.0f;
    s.hf = true;
    s.punch = true;
    s.scf = true;
    s.scfHz = 300.0f;
    s.link = 1;
    return s;
}

// The parameter text is pasted in unescaped. The default root is the one readPresetFile accepts,
// and other roots let tests probe refusal and case rules.
juce::String presetWith(const juce::String& params, const juce::String& root = "KorvanePreset")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + root + " version=\"1\">\n" + params + "\n</" +
           root + ">\n";
}

// Neither id nor value is escaped, so callers pass only plain text.
juce::String param(const juce::String& id, const juce::String& value)
{
    return "<param id=\"" + id + "\" value=\"" + value + "\"/>";
}

TEST_F(PresetFile, RoundTripRestoresEveryFieldToItsStoredValue)
{
    // Values that no decimal text of limited length would carry exactly.
    setPlain(ids::input, 0.123456789f);
    setPlain(ids::output, 0.987654321f);
    setPlain(ids::attack, 1.0f / 3.0f);
    setPlain(ids::release, 0.000123f);
    setPlain(ids::ratio, 3.0f);
    setPlain(ids::mix, 37.3f);
    setPlain(ids::hf, 1.0f);
    setPlain(ids::punch, 1.0f);
    setPlain(ids::scf, 0.0f);
    setPlain(ids::scfHz, 1234.5f);
    setPlain(ids::link, 0.0f);
    setPlain(ids::ext, 1.0f);
    setPlain(ids::extDb, -7.3f);
    // Captured after setting, so the record holds what the parameters actually store after range
    // snapping, not the literals above.
    const PresetSettings written = captureCurrentSettings(processor.parameters);
    const PresetExtSettings writtenExt = captureCurrentExt(processor.parameters);

    const auto file = folder.getChildFile("Round Trip.kvpreset");
    ASSERT_TRUE(writePresetFile(processor.parameters, file));

    // With the third argument true the record passed in is ignored and the layout defaults are
    // applied.
    applySettings(processor.parameters, {}, true, false); // everything back to defaults
    // Starting from the defaults means a field the file failed to set would keep its default and
    // no longer match what was written.
    PresetSettings read = captureCurrentSettings(processor.parameters);
    PresetExtSettings readExt;
    ASSERT_TRUE(readPresetFile(file, read, readExt));

    // Bitwise: the text carries every digit of each 32-bit value.
    EXPECT_EQ(read, written);
    EXPECT_EQ(readExt, writtenExt);
    // Set because the written file contains an extdb entry.
    EXPECT_TRUE(readExt.hasExtDb);

    // Pushing the read values back into the parameters shows they land. The ext flag travels
    // separately from the settings record.
    applySettings(processor.parameters, read, false, readExt.ext);
    applyExtDb(processor.parameters, readExt.extDb);
    const PresetSettings live = captureCurrentSettings(processor.parameters);
    EXPECT_EQ(live.ratio, 3);
    EXPECT_EQ(live.link, 0);
    // EXPECT_FLOAT_EQ allows a difference of a few units in the last place.
    EXPECT_FLOAT_EQ(live.input, 0.123456789f);
    EXPECT_NEAR(live.mix, 37.3f, 1e-4f);
    EXPECT_NEAR(live.scfHz, 1234.5f, 0.01f);
    EXPECT_NEAR(plain(ids::extDb), -7.3f, 1e-4f);
    EXPECT_EQ(plain(ids::ext), 1.0f);
}

TEST_F(PresetFile, WritesTheFrameworkXmlTextExactly)
{
    // Values that survive the parameter ranges bit for bit, so the expected text is known.
    setPlain(ids::input, 0.2f);
    setPlain(ids::output, 0.5f);
    setPlain(ids::attack, 0.75f);
    setPlain(ids::release, 1.0f);
    setPlain(ids::ratio, 2.0f);
    setPlain(ids::mix, 50.0f);
    setPlain(ids::hf, 1.0f);
    setPlain(ids::punch, 0.0f);
    setPlain(ids::scf, 1.0f);
    setPlain(ids::scfHz, 53.1f);
    setPlain(ids::link, 1.0f);
    setPlain(ids::ext, 1.0f);
    setPlain(ids::extDb, -35.0f);

    const auto file = folder.getChildFile("Exact.kvpreset");
    ASSERT_TRUE(writePresetFile(processor.parameters, file));

    // Line endings are CRLF, with a blank line after the declaration and a two-space indent. Ids
    // are lowercase, and exactly these thirteen parameters are written. 0.2f prints as its full
    // stored value 0.2000000029802322. 0.5 is exactly representable, so it prints short.
    const char* expected = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                           "\r\n"
                           "<KorvanePreset version=\"1\">\r\n"
                           "  <param id=\"input\" value=\"0.2000000029802322\"/>\r\n"
                           "  <param id=\"output\" value=\"0.5\"/>\r\n"
                           "  <param id=\"attack\" value=\"0.75\"/>\r\n"
                           "  <param id=\"release\" value=\"1.0\"/>\r\n"
                           "  <param id=\"ratio\" value=\"2.0\"/>\r\n"
                           "  <param id=\"mix\" value=\"50.0\"/>\r\n"
                           "  <param id=\"hf\" value=\"1.0\"/>\r\n"
                           "  <param id=\"punch\" value=\"0.0\"/>\r\n"
                           "  <param id=\"scf\" value=\"1.0\"/>\r\n"
                           "  <param id=\"scfhz\" value=\"53.09999847412109\"/>\r\n"
                           "  <param id=\"link\" value=\"1.0\"/>\r\n"
                           "  <param id=\"ext\" value=\"1.0\"/>\r\n"
                           "  <param id=\"extdb\" value=\"-35.0\"/>\r\n"
                           "</KorvanePreset>\r\n";
    juce::MemoryBlock bytes;
    ASSERT_TRUE(file.loadFileAsData(bytes));
    // Comparing raw bytes makes whitespace and line endings part of the test.
    EXPECT_EQ(bytes.toString().toStdString(), std::string(expected));
}

TEST_F(PresetFile, WritingCreatesMissingFoldersAndReplacesAnExistingFile)
{
    // Neither subfolder exists yet, so the writer has to create both.
    const auto file = folder.getChildFile("DRAVELLO SOUND/Korvane Presets/Mine.kvpreset");
    setPlain(ids::mix, 20.0f);
    ASSERT_TRUE(writePresetFile(processor.parameters, file));

    setPlain(ids::mix, 80.0f);
    // The second write lands on an existing file. Reading back 80 proves it was replaced, not
    // kept.
    ASSERT_TRUE(writePresetFile(processor.parameters, file));
    PresetSettings s;
    PresetExtSettings e;
    ASSERT_TRUE(readPresetFile(file, s, e));
    EXPECT_EQ(s.mix, 80.0f);
    // Exactly one file after two writes shows nothing else is left in the folder.
    EXPECT_EQ(
        folder.getChildFile("DRAVELLO SOUND/Korvane Presets").getNumberOfChildFiles(juce::File::findFiles), 1)
        << "no temporary file may be left beside the preset";

    // A default juce::File has an empty path, so writing must fail.
    EXPECT_FALSE(writePresetFile(processor.parameters, juce::File()));
    EXPECT_FALSE(writePresetFile(processor.parameters, folder)) << "a folder cannot be replaced by a preset";
    EXPECT_TRUE(folder.isDirectory());
}

// Each case writes one file, reads it into a copy of startRecord, and expects only the fields its
// lambda changes to differ. Every case must still read successfully.
TEST_F(PresetFile, ReadingFollowsTheTolerantRules)
{
    struct Case
    {
        const char* what;
        juce::String params;
        std::function<void(PresetSettings&, PresetExtSettings&)> expectChange;
        juce::String root = "KorvanePreset";
    };
    // Values too large for a float, such as 1e999 or 1e300, count as non-finite and are skipped.
    // 5e-99999999999 underflows to 0 and is stored. A missing value reads as 0, which clamps scfhz
    // up to 53.1. Ratio rounds half to even, so 2.5 gives 2 and 3.5 gives 4, then clamps to 0 to
    // 4. A switch is on from 0.5 upward. Ids the reader does not know, such as bypass or track,
    // are ignored.
    const Case cases[] = {
        {"root alone changes nothing", "", [](auto&, auto&) {}},
        {"root tag in any letter case", param("mix", "42"), [](auto& s, auto&) { s.mix = 42.0f; },
         "korvanePRESET"},
        {"param tag in any letter case", "<PARAM id=\"mix\" value=\"42\"/>",
         [](auto& s, auto&) { s.mix = 42.0f; }},
        {"ids are case-sensitive", param("Input", "0.9") + param("MIX", "1"), [](auto&, auto&) {}},
        {"non-finite values are skipped",
         param("input", "nan") + param("output", "inf") + param("attack", "-inf") +
             param("release", "1e999") + param("mix", "1e300"),
         [](auto&, auto&) {}},
        {"a missing value reads as 0",
         "<param id=\"input\"/><param id=\"ratio\"/><param id=\"mix\"/><param id=\"hf\"/><param "
         "id=\"scfhz\"/>"
         "<param id=\"link\"/><param id=\"extdb\"/>",
         [](auto& s, auto& e)
         {
             s.input = 0.0f;
             s.ratio = 0;
             s.mix = 0.0f;
             s.hf = false;
             s.scfHz = 53.1f;
             s.link = 0;
             e.extDb = 0.0f;
             e.hasExtDb = true;
         }},
        {"exponents beyond any integer", param("release", "1e99999999999") + param("mix", "5e-99999999999"),
         [](auto& s, auto&) { s.mix = 0.0f; }},
        {"ratio 2.5 rounds to even", param("ratio", "2.5"), [](auto& s, auto&) { s.ratio = 2; }},
        {"ratio 3.5 rounds to even", param("ratio", "3.5"), [](auto& s, auto&) { s.ratio = 4; }},
        {"ratio 7 clamps to ALL", param("ratio", "7"), [](auto& s, auto&) { s.ratio = 4; }},
        {"ratio -1 clamps to 4:1", param("ratio", "-1"), [](auto& s, auto&) { s.ratio = 0; }},
        {"scfhz below range", param("scfhz", "20"), [](auto& s, auto&) { s.scfHz = 53.1f; }},
        {"scfhz above range", param("scfhz", "5000"), [](auto& s, auto&) { s.scfHz = 2000.0f; }},
        {"mix clamps", param("mix", "150"), [](auto& s, auto&) { s.mix = 100.0f; }},
        {"extdb clamps and is marked", param("extdb", "-50"),
         [](auto&, auto& e)
         {
             e.extDb = -35.0f;
             e.hasExtDb = true;
         }},
        {"knob positions are not clamped here", param("input", "1.7") + param("release", "-0.2"),
         [](auto& s, auto&)
         {
             s.input = 1.7f;
             s.release = -0.2f;
         }},
        {"booleans switch at one half",
         param("hf", "0.49") + param("punch", "0.5") + param("scf", "0") + param("ext", "0.5") +
             param("link", "0.3"),
         [](auto& s, auto& e)
         {
             s.hf = false;
             s.punch = true;
             s.scf = false;
             s.link = 0;
             e.ext = true;
         }},
        {"the later duplicate wins", param("mix", "10") + param("mix", "90"),
         [](auto& s, auto&) { s.mix = 90.0f; }},
        {"foreign children and attributes are ignored",
         "<meta author=\"x\"/>" + param("bypass", "1") + param("track", "1") +
             "<param id=\"attack\" value=\"0.25\" extra=\"y\"/>",
         [](auto& s, auto&) { s.attack = 0.25f; }},
    };

    for (const auto& c : cases)
    {
        const auto file = writeText("case.kvpreset", presetWith(c.params, c.root));
        PresetSettings s = startRecord();
        PresetExtSettings e;
        PresetSettings expected = s;
        PresetExtSettings expectedExt = e;
        // The expected records start from the same values and take only the case's changes.
        c.expectChange(expected, expectedExt);
        EXPECT_TRUE(readPresetFile(file, s, e)) << c.what;
        EXPECT_EQ(s, expected) << c.what;
        EXPECT_EQ(e, expectedExt) << c.what;
    }
}

TEST_F(PresetFile, RefusesAnythingThatIsNotAPresetWithoutTouchingTheRecords)
{
    // The comment body alone is maxPresetFileBytes long, so the file exceeds the limit even though
    // it is otherwise a valid preset.
    juce::String huge = "<KorvanePreset version=\"1\">" + param("mix", "1") + "<!--";
    huge += juce::String::repeatedString("x", static_cast<int>(maxPresetFileBytes)) + "--></KorvanePreset>";
    juce::MemoryBlock garbage;
    // 4096 copies of a four-byte pattern make a 16384-byte file that is not text.
    for (int i = 0; i < 4096; ++i)
        garbage.append("\x00\xff\x13\x8a", 4);
    const auto binary = folder.getChildFile("binary.kvpreset");
    ASSERT_TRUE(binary.replaceWithData(garbage.getData(), garbage.getSize()));
    // Opening a named pipe would block until a writer came: it is refused unopened.
    const auto pipe = folder.getChildFile("pipe.kvpreset");
    // mkfifo creates a named pipe readable and writable only by the owner. Zero means success.
    ASSERT_EQ(::mkfifo(pipe.getFullPathName().toRawUTF8(), 0600), 0);

    const std::pair<const char*, juce::File> cases[] = {
        {"empty path", juce::File()},
        {"missing file", folder.getChildFile("absent.kvpreset")},
        {"folder", folder},
        {"empty file", writeText("empty.kvpreset", "")},
        {"plain text", writeText("text.kvpreset", "input=0.5\nmix=20\n")},
        {"truncated XML", writeText("cut.kvpreset", "<KorvanePreset version=\"1\">" +
                                                        param("mix", "1").dropLastCharacters(4))},
        {"the plug-in state instead of a preset",
         writeText("state.kvpreset", presetWith(param("mix", "1"), "Korvane"))},
        {"another program's XML", writeText("other.kvpreset", presetWith(param("mix", "1"), "html"))},
        {"binary data", binary},
        {"a named pipe", pipe},
        // The framework's own XML reader never returns from this one.
        {"instruction then text, unclosed", writeText("pi.kvpreset", "<a><?x?>b")},
        {"nested deeper than any preset",
         writeText("deep.kvpreset",
                   "<KorvanePreset>" + juce::String::repeatedString("<a>", 100000) + "</KorvanePreset>")},
        {"over a megabyte", writeText("huge.kvpreset", huge)},
    };
    for (const auto& [what, file] : cases)
    {
        PresetSettings s = startRecord();
        // A non-default extension record, so any write to it on failure shows.
        PresetExtSettings e{true, 12.0f, true};
        EXPECT_FALSE(readPresetFile(file, s, e)) << what;
        // Refusal must leave both records exactly as they were passed in.
        EXPECT_EQ(s, startRecord()) << what;
        EXPECT_EQ(e, (PresetExtSettings{true, 12.0f, true})) << what;
    }
}

TEST_F(PresetFile, ReadsUtf16WithAByteOrderMark)
{
    const juce::String text = presetWith(param("mix", "42"), "KorvanePreset");
    juce::MemoryBlock utf16;
    juce::MemoryOutputStream out(utf16, false);
    // The two true arguments ask for UTF-16 with a byte-order mark. nullptr leaves line endings as
    // they are in the text.
    out.writeText(text, true, true, nullptr); // UTF-16 with its byte-order mark
    // Flushing makes sure every byte has reached the memory block before it is copied to the file.
    out.flush();
    const auto file = folder.getChildFile("utf16.kvpreset");
    ASSERT_TRUE(file.replaceWithData(utf16.getData(), utf16.getSize()));
    PresetSettings s;
    PresetExtSettings e;
    ASSERT_TRUE(readPresetFile(file, s, e));
    EXPECT_EQ(s.mix, 42.0f);
}

// Files the fuzzer once tripped over: read without crashing, and if read, within the ranges.
TEST_F(PresetFile, FuzzerFindingsReadSafely)
{
    // The folder comes from the KORVANE_FUZZ_REGRESSIONS macro. Only files named preset-* there
    // are read.
    const juce::File regressions(KORVANE_FUZZ_REGRESSIONS);
    const auto files = regressions.findChildFiles(juce::File::findFiles, false, "preset-*");
    // Failing on an empty list keeps the test from passing with nothing checked.
    ASSERT_FALSE(files.isEmpty()) << regressions.getFullPathName();
    for (const auto& file : files)
    {
        PresetSettings s;
        PresetExtSettings e;
        // A refusal is acceptable here. Ranges are checked only when a file is read.
        if (readPresetFile(file, s, e))
        {
            EXPECT_TRUE(std::isfinite(s.release)) << file.getFileName();
            EXPECT_GE(s.mix, 0.0f);
            EXPECT_LE(s.mix, 100.0f);
        }
    }
}

// Records what a host would see: gesture starts, value changes and gesture ends, in order.
struct HostLog : juce::AudioProcessorListener
{
    // Listens for exactly the lifetime of the object, so each log sees only what happens inside
    // its own scope.
    explicit HostLog(KorvaneProcessor& p) : processor(p) { processor.addListener(this); }
    ~HostLog() override { processor.removeListener(this); }

    juce::String idOf(int index) const
    {
        // Assumes every processor parameter carries an ID. Events are logged by ID so they can be
        // compared with ids constants.
        return dynamic_cast<juce::AudioProcessorParameterWithID*>(processor.getParameters()[index])->paramID;
    }
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float) override
    {
        events.add("set " + idOf(index));
    }
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override
    {
        events.add("begin " + idOf(index));
    }
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override
    {
        events.add("end " + idOf(index));
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}

    KorvaneProcessor& processor;
    juce::StringArray events;
};

TEST_F(PresetFile, ApplyingSetsTwelveParametersOneGestureEachInOrder)
{
    juce::StringArray expected;
    // Twelve parameters, each as begin, set, end in this order. extdb is not among them and is
    // applied on its own.
    for (const char* id : {ids::input, ids::output, ids::attack, ids::release, ids::ratio, ids::mix, ids::hf,
                           ids::punch, ids::scf, ids::scfHz, ids::link, ids::ext})
        expected.addArray(juce::StringArray{juce::String("begin ") + id, juce::String("set ") + id,
                                            juce::String("end ") + id});

    // Both the record path and the defaults path must produce the same sequence.
    for (const bool useDefaults : {false, true})
    {
        HostLog log(processor);
        applySettings(processor.parameters, startRecord(), useDefaults, true);
        EXPECT_EQ(log.events, expected) << (useDefaults ? "defaults" : "record");
    }
    HostLog log(processor);
    // applyExtDb touches only extdb, with one gesture of its own.
    applyExtDb(processor.parameters, 6.0f);
    EXPECT_EQ(log.events, (juce::StringArray{"begin extdb", "set extdb", "end extdb"}));
}

TEST_F(PresetFile, ApplyingDefaultsLeavesTheOtherParametersAlone)
{
    // Starts from the record's values, so resetting to defaults changes every one of the twelve.
    applySettings(processor.parameters, startRecord(), false, true);
    // These five parameters lie outside what applySettings sets. Giving them non-default values
    // shows whether the reset leaves them alone.
    setPlain(ids::extDb, 12.0f);
    setPlain(ids::bypass, 1.0f);
    setPlain(ids::meter, 2.0f);
    setPlain(ids::match, 1.0f);
    setPlain(ids::track, 1.0f);

    applySettings(processor.parameters, startRecord(), true, true);

    // The record's defaults are the layout's; scfhz only to within its logarithmic mapping's rounding.
    PresetSettings live = captureCurrentSettings(processor.parameters);
    EXPECT_NEAR(live.scfHz, 200.0f, 0.001f);
    // scfHz is set to exactly 200 after the tolerance check, so the remaining fields can be
    // compared with a default-constructed record in one step.
    live.scfHz = 200.0f;
    EXPECT_EQ(live, PresetSettings{});
    EXPECT_EQ(plain(ids::ext), 0.0f) << "ext returns to its default too, whatever the flag says";
    EXPECT_NEAR(plain(ids::extDb), 12.0f, 1e-4f);
    for (const char* id : {ids::bypass, ids::match, ids::track})
        EXPECT_EQ(plain(id), 1.0f) << id;
    EXPECT_EQ(plain(ids::meter), 2.0f);
}

} // namespace
} // namespace korvane
