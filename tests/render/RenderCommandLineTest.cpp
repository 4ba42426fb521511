// The renderer's command line: settings reaching the processor, formats kept, and every kind of bad
// input refused with one line and no file left behind.
#include "RenderRig.h"
#include "Signals.h"
#include "presets/PresetFile.h"
#include "processor/KorvaneProcessor.h"
#include "processor/ParameterIds.h"

#include <sndfile.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sstream>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane::test
{
namespace
{

// To tell a file replaced (a new inode) from one left alone, and what it may be read and written by.
ino_t inodeOf(const std::string& path)
{
    // A path that cannot be stat'ed yields 0. The caller only compares the inode before and after
    // a run, so a file swapped in by rename shows as a different number, while a file rewritten in
    // place keeps its inode.
    struct stat info = {};
    return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

unsigned permissionsOf(const std::string& path)
{
    struct stat info = {};
    // The 07777 mask drops the file-type bits from st_mode and keeps the permission, setuid,
    // setgid and sticky bits. A regular file made with chmod 0600 therefore reads back as exactly
    // 0600u.
    return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777u : 0u;
}

// The "current" column of --list-params, by parameter id.
std::map<std::string, std::string> currentTexts(const std::string& listing)
{
    // Keyed by id, so a listing that printed one id twice would keep only its last row.
    std::map<std::string, std::string> texts;
    std::istringstream lines(listing);
    std::string line, header;
    // The first line is the header. Each row's current text starts at the same offset as the word
    // "current" in that header, for example the 20th byte.
    std::getline(lines, header);
    // If the header has no "current", column is npos, no row is ever longer than that, and the map
    // stays empty; the size assertions in the tests then fail loudly rather than compare wrong
    // columns.
    const auto column = header.find("current");
    // Reading stops at the first empty line, so any text after the table is never taken for a
    // parameter row.
    while (std::getline(lines, line) && !line.empty())
        if (line.size() > column)
            texts[line.substr(0, line.find(' '))] = line.substr(column);
    return texts;
}

// Every --set text here is written the way the panel would show or accept it. The listing must
// then show each parameter's text as the panel prints it.
TEST(RenderCommandLine, SetTextsReachTheParametersAsTypedOnThePanel)
{
    RenderRig rig;
    const auto r =
        rig.run({"--list-params", "--set",  "input=-18",     "--set", "ratio=ALL",  "--set",     "attack=5",
                 "--set",         "mix=60", "--set",         "scf=1", "--set",      "scfhz=120", "--set",
                 "output=6",      "--set",  "link=unlinked", "--set", "extdb=+3.5", "--track"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto texts = currentTexts(r.out);
    // Seventeen rows means every parameter came through the parser. A short count points at the
    // listing or at currentTexts before any single text is compared.
    ASSERT_EQ(texts.size(), 17u) << r.out;
    EXPECT_EQ(texts.at("input"), "-18.00 dB");
    // "output=6" lands as -6.00 dB: the positive number is taken as its negative, as on the panel.
    // Seen from the input side, "input=-18" comes back unchanged.
    EXPECT_EQ(texts.at("output"), "-6.00 dB") << "a positive level is mirrored, as typed on the panel";
    EXPECT_EQ(texts.at("ratio"), "ALL");
    EXPECT_EQ(texts.at("attack"), "5.00");
    EXPECT_EQ(texts.at("mix"), "60 %");
    EXPECT_EQ(texts.at("scf"), "On");
    EXPECT_EQ(texts.at("scfhz"), "120 Hz");
    EXPECT_EQ(texts.at("link"), "Unlinked");
    EXPECT_EQ(texts.at("extdb"), "+3.5 dB");
    EXPECT_EQ(texts.at("track"), "On");
    // Release was never set in this run, so its default text is what the listing shows.
    EXPECT_EQ(texts.at("release"), "5.00") << "untouched parameters keep their defaults";

    // With the unit the panel prints after the number, in any letter case, and the ratio's long form.
    const auto units = rig.run({"--list-params", "--set", "input=-18 dB", "--set", "output=-Inf dB", "--set",
                                "mix=60%", "--set", "scfhz=120 hz", "--set", "extdb=-3.5dB", "--set",
                                "ratio=8:1", "--set", "attack=5.00", "--set", "release=.5e1"});
    ASSERT_EQ(units.exitCode, 0) << units.err;
    const auto unitTexts = currentTexts(units.out);
    EXPECT_EQ(unitTexts.at("input"), "-18.00 dB");
    EXPECT_EQ(unitTexts.at("output"), "-Inf dB");
    EXPECT_EQ(unitTexts.at("mix"), "60 %");
    EXPECT_EQ(unitTexts.at("scfhz"), "120 Hz");
    EXPECT_EQ(unitTexts.at("extdb"), "-3.5 dB");
    EXPECT_EQ(unitTexts.at("ratio"), "8:1");
    EXPECT_EQ(unitTexts.at("attack"), "5.00");
    EXPECT_EQ(unitTexts.at("release"), "5.00");
}

// A built-in preset is found by its name in any letter case. A user's preset is found by its file
// path. Both feed --list-params and the --json report.
TEST(RenderCommandLine, PresetsByNameAndByFile)
{
    RenderRig rig;
    // Both spellings must give the same four preset values, which shows the name lookup ignores
    // case.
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
        // The processor only serves to build a preset file through the same writePresetFile the
        // plugin uses. It stays inside the block and is not used by the rendered run.
        KorvaneProcessor processor;
        auto set = [&](const char* id, float v)
        {
            auto* p = processor.parameters.getParameter(id);
            // The parameter takes normalised values, so each plain value is first mapped into 0..1
            // by the parameter's own range before it is set.
            p->setValueNotifyingHost(p->convertTo0to1(v));
        };
        set(ids::ratio, 2.0f);
        set(ids::mix, 25.0f);
        set(ids::ext, 1.0f);
        set(ids::extDb, -12.0f);
        ASSERT_TRUE(writePresetFile(processor.parameters, rig.file("My Bus.kvpreset")));
    }
    // The preset is loaded first and --set is applied over it. mix therefore ends at 30 even
    // though the file holds 25.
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

    // The preset list is grouped by category. Each category name is on its own line with its
    // presets indented two spaces beneath it, and Drums comes before the Brickwall preset's group.
    const auto list = rig.run({"--list-presets"});
    ASSERT_EQ(list.exitCode, 0);
    EXPECT_NE(list.out.find("Drums\n  Kick Punch\n"), std::string::npos);
    EXPECT_NE(list.out.find("FX & Utility\n"), std::string::npos);
    EXPECT_LT(list.out.find("Kick Punch"), list.out.find("Brickwall 20:1"));
}

// Each case writes IN with a given depth and channel count. The output container must follow OUT's
// extension, the depth must follow IN unless --bits or --float says otherwise, and the rate and
// channel count must pass through.
TEST(RenderCommandLine, OutputFormatComesFromOutsNameAndDepthFromTheInput)
{
    RenderRig rig;
    const auto tone = sine(1000.0, 0.25, 44100.0, 4410);
    struct Case
    {
        const char* in;
        // With bits at 32 the rig writes float samples, so case c's output is float WAV and case k
        // has to be narrowed for FLAC.
        int bits; // 32 is float, as the rig writes it
        int channels;
        std::vector<std::string> extra;
        const char* out;
        // The whole libsndfile format word, container OR'd with sample encoding, compared in one
        // go.
        int format; // libsndfile's code for what OUT must be
        const char* note;
    };
    // The extensions .aif and .aiff both give AIFF. --float always gives float, whatever IN's
    // depth. Case l's --bits=8 in WAV gives unsigned 8-bit, the only 8-bit encoding WAV has.
    const Case cases[] = {
        {"a.wav", 16, 2, {}, "a-out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, nullptr},
        {"b.wav", 24, 1, {}, "b-out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, nullptr},
        {"c.wav", 32, 2, {}, "c-out.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, nullptr},
        {"d.aif", 24, 2, {}, "d-out.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, nullptr},
        {"e.flac", 16, 2, {}, "e-out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, nullptr},
        {"f.flac", 24, 1, {}, "f-out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, nullptr},
        {"g.flac", 16, 2, {"--float"}, "g-out.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, nullptr},
        {"h.wav", 24, 2, {}, "h-out.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, nullptr},
        {"i.wav", 24, 2, {"--bits", "16"}, "i-out.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, nullptr},
        {"j.flac", 16, 1, {"--float"}, "j-out.aiff", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, nullptr},
        {"k.wav",
         32,
         2,
         {},
         "k-out.flac",
         SF_FORMAT_FLAC | SF_FORMAT_PCM_24,
         "FLAC holds at most 24-bit integers"},
        {"l.wav", 16, 2, {"--bits=8"}, "l-out.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, nullptr},
    };
    for (const auto& c : cases)
    {
        // The same tone is copied into every channel, so mono and stereo cases differ only in
        // their channel count.
        rig.write(c.in, std::vector<std::vector<float>>(static_cast<size_t>(c.channels), tone), 44100.0,
                  c.bits);
        std::vector<std::string> args{c.in, c.out};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const auto r = rig.run(args);
        ASSERT_EQ(r.exitCode, 0) << c.in << ": " << r.err;
        const auto out = rig.readInts(c.out);
        EXPECT_EQ(out.sndfileFormat, c.format) << c.out;
        EXPECT_EQ(static_cast<int>(out.channels.size()), c.channels) << c.out;
        EXPECT_EQ(out.sampleRate, 44100.0) << c.out;
        // Only case k may print anything: the note that its 32-bit float input was stored as
        // 24-bit FLAC. Every other conversion must leave stderr empty.
        if (c.note != nullptr)
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "") << c.out;
    }
}

// Each bad command line must end with the right exit code and one prefixed line on stderr. It must
// print nothing on stdout and leave the scratch folder with exactly the entries it had before.
TEST(RenderCommandLine, BadInputFailsWithOneLineAndLeavesNoFile)
{
    RenderRig rig;
    const auto tone = sine(1000.0, 0.25, 48000.0, 4800);
    rig.write("in.wav", {tone, tone});
    rig.write("in-44k.wav", {tone}, 44100.0);
    rig.write("three.wav", {tone, tone, tone});
    // This file starts with the four letters a WAV header starts with, yet holds only text.
    // Reading it must fail as "not an audio file", not as a missing file.
    rig.file("text.wav").replaceWithText("RIFF? no, just words\n");
    rig.file("notes.kvpreset").replaceWithText("<notes>not a preset</notes>\n");
    rig.file("folder").createDirectory();
    // This is a flat listing of files and folders. Comparing only its size catches any output or
    // temporary file a failed run leaves behind.
    const auto baseline = rig.scratch().findChildFiles(juce::File::findFilesAndDirectories, false);
    juce::MemoryBlock inputBefore, inputAfter;
    // IN's bytes are kept so that the cases naming IN as OUT, directly or through "./folder/../",
    // can be shown not to have touched it.
    rig.file("in.wav").loadFileAsData(inputBefore);

    // Exit code 2 is for a malformed command line: unknown option or parameter, missing argument,
    // or an impossible format choice. Exit code 1 is for well-formed requests that fail on the
    // files or values given.
    constexpr int usage = 2, failure = 1;
    struct Case
    {
        std::vector<std::string> args;
        const char* message;
        int exitCode;
    };
    // The messages need only appear inside the error line. Several are just a fragment, such as
    // "PNG" or "has 3 channels", so the rest of the wording can change freely.
    const Case cases[] = {
        {{"absent.wav", "out.wav"}, "cannot open 'absent.wav': no such file", failure},
        {{"folder", "out.wav"}, "it is a folder", failure},
        {{"text.wav", "out.wav"}, "'text.wav' is not an audio file that can be read", failure},
        {{"three.wav", "out.wav"}, "has 3 channels", failure},
        {{"in.wav", "out.wav", "--preset", "Vocal Smoth"},
         "unknown preset 'Vocal Smoth' (did you mean 'Vocal Smooth'?)",
         failure},
        {{"in.wav", "out.wav", "--preset", "gone.kvpreset"},
         "preset file 'gone.kvpreset' does not exist",
         failure},
        {{"in.wav", "out.wav", "--preset", "notes.kvpreset"}, "is not a Korvane preset file", failure},
        {{"in.wav", "out.wav", "--set", "ratioo=8"},
         "unknown parameter 'ratioo' (did you mean 'ratio'?)",
         usage},
        {{"in.wav", "out.wav", "--set", "ratio=banana"}, "cannot read 'banana' for ratio", failure},
        {{"in.wav", "out.wav", "--set", "ratio=10:1"},
         "cannot read '10:1' for ratio: expected 4, 8, 12, 20, ALL",
         failure},
        {{"in.wav", "out.wav", "--set", "input=loud"}, "cannot read 'loud' for input", failure},
        {{"in.wav", "out.wav", "--set", "input=-70"}, "expected a dial marking from -60 to 0 dB", failure},
        {{"in.wav", "out.wav", "--set", "attack=0"}, "expected a dial value from 1 to 7", failure},
        {{"in.wav", "out.wav", "--set", "release=8"}, "expected a dial value from 1 to 7", failure},
        {{"in.wav", "out.wav", "--set", "mix=150"}, "expected a number from 0.0 to 100.0", failure},
        {{"in.wav", "out.wav", "--set", "hf=maybe"}, "cannot read 'maybe' for hf", failure},
        // Texts whose front is a number, but which are no number the panel would read.
        {{"in.wav", "out.wav", "--set", "attack=1,5"}, "cannot read '1,5' for attack", failure},
        {{"in.wav", "out.wav", "--set", "mix=0x10"}, "cannot read '0x10' for mix", failure},
        {{"in.wav", "out.wav", "--set", "ratio=8.5"}, "cannot read '8.5' for ratio", failure},
        {{"in.wav", "out.wav", "--set", "ratio=4abc"}, "cannot read '4abc' for ratio", failure},
        {{"in.wav", "out.wav", "--set", "input=-18 Hz"}, "cannot read '-18 Hz' for input", failure},
        {{"in.wav", "out.wav", "--set", "output=information"},
         "cannot read 'information' for output",
         failure},
        {{"in.wav", "out.wav", "--set", "link=both"}, "expected one of Unlinked, Linked", failure},
        {{"in.wav", "out.wav", "--set", "mix"}, "--set takes ID=TEXT", usage},
        {{"in.wav", "in.wav"}, "is the input file", failure},
        {{"in.wav", "./folder/../in.wav"}, "is the input file", failure},
        {{"in.wav", "missing/out.wav"}, "does not exist", failure},
        {{"in.wav", "folder"}, "is a folder", failure},
        {{"in.wav", "/sys/korvane-render-test.wav"}, "cannot write '/sys/korvane-render-test.wav'", failure},
        {{"in.wav", "out.mp3"}, "cannot tell OUT's format from 'out.mp3'", usage},
        {{"in.wav", "out.flac", "--float"}, "FLAC holds integers only", usage},
        {{"in.wav", "out.flac", "--bits", "32"}, "FLAC holds at most 24 bits", usage},
        {{"in.wav", "out.wav", "--bits", "12"}, "--bits takes 8, 16, 24 or 32", usage},
        {{"in.wav", "out.wav", "--sidechain", "absent.wav"},
         "cannot open 'absent.wav': no such file",
         failure},
        {{"in.wav", "out.wav", "--sidechain", "in-44k.wav"},
         "44100 Hz but the input is at 48000 Hz",
         failure},
        {{"in.wav", "out.wav", "--sidechain", ""}, "--sidechain needs a value", usage},
        {{"in.wav", "out.wav", "--gr-plot="}, "--gr-plot needs a value", usage},
        {{"in.wav", "out.wav", "--gr-plot", "gr.jpg"}, "PNG", failure},
        {{"in.wav", "out.wav", "--gr-plot", "missing/gr.png"}, "does not exist", failure},
        {{"in.wav", "out.wav", "--block", "0"}, "--block takes a whole number", usage},
        {{"in.wav", "out.wav", "--jsn"}, "unknown option --jsn (did you mean '--json'?)", usage},
        {{"in.wav"}, "needs IN and OUT", usage},
        {{"in.wav", "out.wav", "extra.wav"}, "for several inputs give --out-dir", usage},
        {{"--out-dir", "folder", "in.wav", "folder/in.wav"}, "two inputs are named 'in'", usage},
        {{"--out-dir", "absent", "in.wav"}, "--out-dir 'absent' is not a folder", failure},
    };
    for (const auto& c : cases)
    {
        const auto r = rig.run(c.args);
        // The last argument only labels a failing case in the test output.
        const std::string what = c.args.back();
        EXPECT_EQ(r.exitCode, c.exitCode) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << "expected '" << c.message << "' in: " << r.err;
        // The program name must start the line, at offset 0.
        EXPECT_EQ(r.err.find("korvane-render: "), 0u) << r.err;
        // Exactly one newline: a single line, with no usage text or second message after it.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one line: " << r.err;
        EXPECT_TRUE(r.out.empty()) << r.out;
        const auto now = rig.scratch().findChildFiles(juce::File::findFilesAndDirectories, false);
        // Checked after every case, so a leftover from one case is blamed on that case and not on
        // a later one.
        EXPECT_EQ(now.size(), baseline.size()) << what << ": no output and no temporary file may be left";
    }
    rig.file("in.wav").loadFileAsData(inputAfter);
    // The comparison runs once after the whole table, so any case that wrote into IN, including
    // OUT naming IN, would show here.
    EXPECT_TRUE(inputAfter == inputBefore) << "OUT == IN must not touch IN";
}

// out.wav holds text standing for an earlier render. Both a bad input file and a bad --set value
// must fail without changing or replacing it.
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
    // The three files are broken.wav, in.wav and out.wav. A fourth would be a temporary left by
    // one of the failed runs.
    EXPECT_EQ(rig.scratch().getNumberOfChildFiles(juce::File::findFiles), 3)
        << "no temporary file may be left";

    // A successful run replaces it.
    ASSERT_EQ(rig.run({"in.wav", "out.wav"}).exitCode, 0);
    // The text is gone and out.wav now holds one channel, as mono in.wav does.
    EXPECT_EQ(rig.read("out.wav").channels.size(), 1u);
}

TEST(RenderCommandLine, UnixHabits)
{
    RenderRig rig;
    // 24000 samples at 48 kHz is 0.5 s of tone, 3 dB below full scale.
    const auto tone = sine(1000.0, fromDb(-3.0), 48000.0, 24000);
    rig.write("in.wav", {tone, tone}, 48000.0, 16);

    const auto version = rig.run({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out.rfind("korvane-render ", 0), 0u) << version.out;
    const auto report = rig.run({"in.wav", "out.wav", "--json"});
    ASSERT_EQ(report.exitCode, 0) << report.err;
    // --version prints the same version string the JSON report carries, with the program name in
    // front and one newline after it.
    EXPECT_EQ("korvane-render " + report.json()["version"].toString().toStdString() + "\n", version.out);

    // Quiet: the file and nothing else.
    rig.file("out.wav").deleteFile();
    // -q silences both streams even on a successful render with a setting applied. The file is
    // still written.
    const auto quiet = rig.run({"-q", "in.wav", "out.wav", "--set", "output=0"});
    EXPECT_EQ(quiet.exitCode, 0);
    EXPECT_EQ(quiet.out + quiet.err, "");
    EXPECT_TRUE(rig.file("out.wav").existsAsFile());

    // No clobber: an existing OUT is left alone, and that is not a failure.
    rig.file("kept.wav").replaceWithText("the previous render");
    // -n skips an existing OUT, says so on stderr, and still exits 0.
    const auto kept = rig.run({"-n", "in.wav", "kept.wav"});
    EXPECT_EQ(kept.exitCode, 0);
    EXPECT_NE(kept.err.find("'kept.wav' exists; skipped (--no-clobber)"), std::string::npos) << kept.err;
    EXPECT_EQ(rig.file("kept.wav").loadFileAsString(), "the previous render");

    // Analysis only: the report, and no file at all.
    const auto before = rig.scratch().getNumberOfChildFiles(juce::File::findFilesAndDirectories);
    // With --analyse only IN is given. The report has no "output" key and the folder gains
    // nothing. The Brickwall preset on a -3 dB tone must still report more than 3 dB of peak gain
    // reduction.
    const auto analysis = rig.run({"--analyse", "in.wav", "--preset", "Brickwall 20:1", "--json"});
    ASSERT_EQ(analysis.exitCode, 0) << analysis.err;
    EXPECT_TRUE(analysis.json()["output"].isVoid());
    EXPECT_GT(static_cast<double>(analysis.json()["gainReductionMaxDb"]), 3.0);
    EXPECT_EQ(rig.scratch().getNumberOfChildFiles(juce::File::findFilesAndDirectories), before);

    // A report that cannot be written is a failure, and a failed run leaves an existing OUT as it was.
    rig.file("full.wav").replaceWithText("the previous render");
    const auto inodeBefore = inodeOf(rig.path("full.wav"));
    const auto filesBefore = rig.scratch().getNumberOfChildFiles(juce::File::findFiles, "*");
    // The report's stream goes to /dev/full, where every write fails for lack of space. Only the
    // report can fail here, since the audio itself is fine.
    const auto full = rig.run({"in.wav", "full.wav"}, {"", "/dev/full"});
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_NE(full.err.find("cannot write the report"), std::string::npos) << full.err;
    // An unchanged inode and unchanged text show the rendered audio was never moved over OUT, even
    // though rendering itself had succeeded.
    EXPECT_EQ(inodeOf(rig.path("full.wav")), inodeBefore) << "OUT was replaced";
    EXPECT_EQ(rig.file("full.wav").loadFileAsString(), "the previous render");
    EXPECT_EQ(rig.scratch().getNumberOfChildFiles(juce::File::findFiles, "*"), filesBefore)
        << "no temporary file may be left";

    // The demo-mix tool is run with --help. It must print its usage and exit 0, without taking
    // "--help" as the name of a file to write.
    const auto help = rig.run({"--help"}, {"", "", KORVANE_DEMO_MIX_BINARY});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("usage: korvane-demo-mix"), std::string::npos) << help.out;
    EXPECT_FALSE(rig.file("--help").exists());
}

// The --json report must hold the preset, sidechain, block size and all seventeen parameters, each
// with its value and panel text, so the same render can be repeated from the report alone.
TEST(RenderCommandLine, ReportHoldsEverySettingToRenderAgain)
{
    RenderRig rig;
    const auto tone = sine(1000.0, fromDb(-6.0), 48000.0, 24000);
    rig.write("in.wav", {tone, tone});
    rig.write("key.wav", {sine(100.0, 0.5, 48000.0, 12000)});
    const auto r = rig.run({"in.wav", "out.wav", "--preset", "Vocal Pop Air", "--set", "mix=87.4",
                            "--sidechain", "key.wav", "--block", "300", "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto json = r.json();
    EXPECT_EQ(json["preset"].toString(), "Vocal Pop Air");
    EXPECT_EQ(json["sidechain"].toString(), "key.wav");
    EXPECT_EQ(static_cast<int>(json["blockSize"]), 300);
    ASSERT_EQ(json["parameters"].getDynamicObject()->getProperties().size(), 17);
    // The panel text rounds mix to "87 %", while the value field below keeps the 87.4 that was
    // typed.
    EXPECT_EQ(json["parameters"]["mix"]["text"].toString(), "87 %");
    EXPECT_EQ(json["parameters"]["ext"]["text"].toString(), "On");
    EXPECT_EQ(json["parameters"]["scfhz"]["text"].toString(), "120 Hz");
    // Numbers are printed at their stated precision, never as 87.40000000000001.
    EXPECT_NE(r.out.find("\"value\": 87.4,"), std::string::npos) << r.out;
    // Seven zeros in a row would show a float printed past its stated precision, as in
    // 87.40000000000001.
    EXPECT_EQ(r.out.find("0000000"), std::string::npos) << r.out;
    // key.wav has 12000 samples and in.wav has 24000, both at 48 kHz, so the note says 0.25 s of
    // 0.50 s.
    EXPECT_NE(r.err.find("the sidechain 'key.wav' is shorter than the input (0.25 s of 0.50 s)"),
              std::string::npos)
        << r.err;
}

// Batch mode renders several inputs into --out-dir. One bad file does not stop the others, but the
// exit code becomes 1. Each input gets one JSON line in argument order, even though rendering runs
// in parallel.
TEST(RenderCommandLine, BatchRendersInParallelAndReportsEachFile)
{
    RenderRig rig;
    // a is 48000 samples (1 s) and b is 30000 samples (0.625 s). They differ in length, depth,
    // channels and container, so the outputs differ in what each must keep.
    const auto a = sine(1000.0, fromDb(-3.0), 48000.0, 48000), b = sine(300.0, fromDb(-9.0), 48000.0, 30000);
    rig.write("a.wav", {a, a}, 48000.0, 24);
    rig.write("b.flac", {b}, 48000.0, 16);
    rig.file("bad.wav").replaceWithText("not audio");
    rig.file("outdir").createDirectory();

    const auto r = rig.run(
        {"--preset", "Brickwall 20:1", "--out-dir", "outdir", "--json", "a.wav", "bad.wav", "b.flac"});
    // The bad file's error line carries its own name before the message, so a line from a batch
    // can be matched to its input.
    EXPECT_EQ(r.exitCode, 1) << "one file failed";
    EXPECT_NE(r.err.find("korvane-render: bad.wav: 'bad.wav' is not an audio file"), std::string::npos)
        << r.err;
    juce::StringArray lines;
    // trim drops the last newline, so three reports split into exactly three lines.
    lines.addLines(juce::String(r.out).trim());
    ASSERT_EQ(lines.size(), 3) << r.out;
    // Output names keep IN's base name and extension inside the folder, so b.flac is written as
    // FLAC again.
    EXPECT_EQ(juce::JSON::parse(lines[0])["output"].toString(), "outdir/a.wav");
    EXPECT_EQ(juce::JSON::parse(lines[1])["error"].toString().startsWith("'bad.wav'"), true) << lines[1];
    EXPECT_EQ(juce::JSON::parse(lines[2])["output"].toString(), "outdir/b.flac");
    EXPECT_EQ(rig.file("outdir").getNumberOfChildFiles(juce::File::findFiles), 2);

    // Each file on its own processor: the same as rendering it alone.
    ASSERT_EQ(rig.run({"a.wav", "alone.wav", "--preset", "Brickwall 20:1"}).exitCode, 0);
    juce::MemoryBlock alone, batch;
    rig.file("alone.wav").loadFileAsData(alone);
    rig.file("outdir/a.wav").loadFileAsData(batch);
    // The file rendered in the batch must match, byte for byte, the same file rendered on its own.
    // State left by another file's processor would break the match.
    EXPECT_TRUE(alone == batch);
    EXPECT_EQ(rig.readInts("outdir/b.flac").sndfileFormat, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
}

// A sidechain note appears only when the detector's input was affected. A long key gives no note.
// A short key gives one line about silence after its end. A key given while the external sidechain
// is off gives one line saying it was unused.
TEST(RenderCommandLine, SidechainNotesSpeakOnlyOfWhatTheDetectorHeard)
{
    RenderRig rig;
    rig.write("in.wav", {sine(1000.0, 0.1, 48000.0, 24000)});
    // long-key is 72000 samples (1.5 s), longer than the 0.5 s input, so the extra tail is simply
    // not needed.
    rig.write("long-key.wav", {sine(100.0, 0.5, 48000.0, 72000)});
    rig.write("short-key.wav", {sine(100.0, 0.5, 48000.0, 12000)});
    struct Case
    {
        std::vector<std::string> args;
        const char* note; // nullptr: no note at all
    };
    const Case cases[] = {
        {{"--sidechain", "long-key.wav"}, nullptr},
        {{"--sidechain", "short-key.wav"},
         "the sidechain 'short-key.wav' is shorter than the input (0.25 s of 0.50 s); the detector heard "
         "silence after its end"},
        {{"--sidechain", "short-key.wav", "--set", "ext=off"},
         "the sidechain 'short-key.wav' was not used: the external sidechain is off"},
    };
    for (const auto& c : cases)
    {
        // IN and OUT come first and each case's options follow, so all three cases render the same
        // input.
        std::vector<std::string> args{"in.wav", "out.wav"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = rig.run(args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        if (c.note == nullptr)
            EXPECT_EQ(r.err, "") << c.args[1];
        else
        {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << "one note: " << r.err;
        }
    }
}

// Each case must end on its own, whatever the fault: a hang is killed after this and fails.
constexpr double hangDeadlineSeconds = 60.0;

// Each case closes stdin, stdout or both before the program starts. A program that needs the
// closed stream must refuse with a message and exit 1. One that does not need it must finish as
// usual. No case may hang past the deadline.
TEST(RenderCommandLine, ClosedStandardDescriptorsAreRefusedNotHungOn)
{
    RenderRig rig;
    rig.write("in.wav", {sine(1000.0, 0.1, 48000.0, 4800)}, 48000.0, 16);
    rig.file("outdir").createDirectory();
    struct Case
    {
        const char* program;
        std::vector<std::string> args;
        bool closeStdin, closeStdout;
        int exitCode;
        const char* message; // on stderr; nullptr for none
        // This is true only where the run writes out.wav itself; "-" always means a stream.
        bool writesOut;      // out.wav appears
    };
    const Case cases[] = {
        {KORVANE_RENDER_BINARY, {"-", "out.wav"}, true, false, 1, "IN is - but stdin is closed", false},
        {KORVANE_RENDER_BINARY, {"in.wav", "-"}, false, true, 1, "OUT is - but stdout is closed", false},
        {KORVANE_RENDER_BINARY, {"in.wav", "out.wav"}, false, true, 1, "cannot write the report", false},
        {KORVANE_RENDER_BINARY, {"-q", "in.wav", "out.wav"}, false, true, 0, nullptr, true},
        {KORVANE_RENDER_BINARY, {"--list-presets"}, false, true, 1, "stdout is closed", false},
        {KORVANE_RENDER_BINARY, {"--out-dir", "outdir", "in.wav"}, false, true, 1, "stdout is closed", false},
        {KORVANE_DEMO_MIX_BINARY, {"-"}, false, true, 1, "stdout is closed", false},
        {KORVANE_FEED_SIGNALS_BINARY, {"drums", "-", "1"}, false, true, 1, "stdout is closed", false},
        {KORVANE_FEED_SIGNALS_BINARY, {"drums", "out.wav", "1"}, true, true, 0, nullptr, true},
    };
    for (const auto& c : cases)
    {
        // Deleting out.wav first makes writesOut describe this case alone.
        rig.file("out.wav").deleteFile();
        RenderRig::Streams streams;
        streams.program = c.program;
        streams.closeStdin = c.closeStdin;
        streams.closeStdout = c.closeStdout;
        const std::string what = juce::File(c.program).getFileName().toStdString() + " " + c.args.front();
        // The run is started and then awaited with the deadline, so a program blocked on a closed
        // stream fails the case instead of stalling the whole suite.
        const auto r = rig.finish(rig.start(c.args, streams), hangDeadlineSeconds);
        EXPECT_EQ(r.exitCode, c.exitCode) << what << ": " << r.err;
        if (c.message != nullptr)
        {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << what << ": " << r.err;
        }
        else
        {
            EXPECT_EQ(r.err, "") << what;
        }
        EXPECT_EQ(rig.file("out.wav").existsAsFile(), c.writesOut) << what;
        // No case may take "-" as a file name, whichever stream is closed.
        EXPECT_FALSE(rig.file("-").exists()) << what;
    }
    // Each case deletes out.wav first, so this reads the file written by the last case: the signal
    // feeder run with both stdin and stdout closed, which must still be a whole stereo file.
    EXPECT_EQ(rig.read("out.wav").channels.size(), 2u) << "written whole with stdout and stdin closed";
}

// A hangup arrives while the renderer copies IN from stdin. If it was ignored when the program
// started, the render completes unchanged. Otherwise the program dies of SIGHUP and leaves no OUT.
TEST(RenderCommandLine, AHangupInheritedAsIgnoredStaysIgnored)
{
    RenderRig rig;
    const auto tone = sine(1000.0, 0.5, 48000.0, 48000);
    rig.write("in.wav", {tone, tone}, 48000.0, 16);
    // A render from a plain file gives the bytes the piped render must match.
    ASSERT_EQ(rig.run({"in.wav", "file.wav"}).exitCode, 0);
    const auto data = rig.bytes("in.wav");

    struct Case
    {
        bool ignored; // as under nohup
        int exitCode;
    };
    for (const auto& c : {Case{true, 0}, Case{false, 128 + SIGHUP}})
    {
        rig.file("piped.wav").deleteFile();
        int ends[2];
        // O_CLOEXEC keeps the write end out of the started program. Once it is closed here,
        // nothing else holds it open and the program's stdin can reach end of file.
        ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
        RenderRig::Streams streams;
        streams.stdinDescriptor = ends[0];
        streams.ignoreHangup = c.ignored;
        const auto started = rig.start({"-", "piped.wav"}, streams);
        ::close(ends[0]);

        // Once the program has taken the first bytes it is past its start-up: the hangup lands
        // while it copies stdin.
        const size_t first = 4096;
        // 4096 bytes is only part of the 16-bit stereo file, so the program is left waiting for
        // more when the hangup comes.
        EXPECT_TRUE(RenderRig::feedPipe(ends[1], data.getData(), first, hangDeadlineSeconds));
        const auto deadline = juce::Time::getMillisecondCounterHiRes() + hangDeadlineSeconds * 1000.0;
        // On a pipe, FIONREAD reports the bytes written but not yet read. The loop waits until
        // that reaches 0, meaning the program has taken the first bytes. waiting starts at 1 only
        // to enter the loop, and the deadline bounds the wait.
        for (int waiting = 1; waiting > 0 && juce::Time::getMillisecondCounterHiRes() < deadline;)
        {
            ASSERT_EQ(::ioctl(ends[1], FIONREAD, &waiting), 0);
            usleep(2000);
        }
        // The hangup is sent only after the first bytes were consumed, so it cannot land before
        // start-up has finished.
        ASSERT_EQ(::kill(started.pid, SIGHUP), 0);
        if (c.ignored)
        {
            // Only the ignoring case gets the rest of IN. The default case is expected to be dead
            // already.
            EXPECT_TRUE(RenderRig::feedPipe(ends[1], static_cast<const char*>(data.getData()) + first,
                                            data.getSize() - first, hangDeadlineSeconds));
        }
        ::close(ends[1]);

        const auto r = rig.finish(started, hangDeadlineSeconds);
        // A death by signal shows as 128 plus the signal number, here 128 + SIGHUP.
        EXPECT_EQ(r.exitCode, c.exitCode) << (c.ignored ? "ignored: " : "default: ") << r.err;
        if (c.ignored)
            EXPECT_TRUE(rig.bytes("piped.wav") == rig.bytes("file.wav")) << "the render completes";
        else
            EXPECT_FALSE(rig.file("piped.wav").exists());
    }
}

// Replacing OUT must go through a symlink to its target, keep an existing file's mode, work for
// names up to 255 bytes, and write through a named pipe instead of replacing it.
TEST(RenderCommandLine, OutIsReplacedThroughItsLinkWithItsModeUnderAnyNameTheFolderTakes)
{
    RenderRig rig;
    const auto tone = sine(1000.0, 0.5, 48000.0, 4800);
    rig.write("in.wav", {tone}, 48000.0, 16);
    ASSERT_EQ(rig.run({"in.wav", "plain.wav"}).exitCode, 0);
    const auto rendered = rig.bytes("plain.wav");

    // Through a symlink, as sox writes: the link stays, its target gets the render.
    rig.file("target.wav").replaceWithText("the previous render");
    // The link is relative and points at a sibling. After the render the link must still be a link
    // and only target.wav must hold the audio.
    ASSERT_EQ(::symlink("target.wav", rig.path("link.wav").c_str()), 0);
    auto r = rig.run({"in.wav", "link.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(rig.file("link.wav").isSymbolicLink());
    EXPECT_TRUE(rig.bytes("target.wav") == rendered);

    // An existing file keeps its permissions.
    rig.file("private.wav").replaceWithText("the previous render");
    // chmod 0600 differs from the usual default mode, so the render must keep it rather than
    // create the file afresh.
    ASSERT_EQ(::chmod(rig.path("private.wav").c_str(), 0600), 0);
    r = rig.run({"in.wav", "private.wav"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(permissionsOf(rig.path("private.wav")), 0600u);
    EXPECT_TRUE(rig.bytes("private.wav") == rendered);

    // Names up to the folder's limit of 255 bytes.
    for (size_t length : {242u, 250u, 255u})
    {
        // length - 4 'n's plus ".wav" is exactly length bytes, so the last name is 255 bytes long.
        const auto name = std::string(length - 4, 'n') + ".wav";
        r = rig.run({"in.wav", name});
        ASSERT_EQ(r.exitCode, 0) << length << ": " << r.err;
        EXPECT_TRUE(rig.bytes(name) == rendered) << length;
    }

    // A named pipe cannot be replaced: the render goes through it, and it stays a pipe.
    ASSERT_EQ(::mkfifo(rig.path("pipe.wav").c_str(), 0600), 0);
    // The renderer is started before the pipe is drained. A write into a named pipe blocks until a
    // reader takes it, so the two must run together.
    const auto started = rig.start({"in.wav", "pipe.wav"});
    const auto piped = rig.drainFifo("pipe.wav", hangDeadlineSeconds);
    r = rig.finish(started, hangDeadlineSeconds);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(piped == rendered);
    EXPECT_TRUE(std::filesystem::is_fifo(rig.path("pipe.wav")));
    // The ".*" pattern counts hidden files only, so this checks that no dotfile was left while the
    // pipe was being written.
    EXPECT_EQ(rig.scratch().getNumberOfChildFiles(juce::File::findFiles, ".*"), 0)
        << "no temporary file left";
}

// Both signal tools must treat OUT as the renderer does: "-" means stdout, a folder is refused, a
// failed write leaves the old file, and a replaced file keeps its mode.
TEST(RenderCommandLine, TheSignalToolsPutOutInPlaceAsTheRendererDoes)
{
    struct Tool
    {
        const char* program;
        std::vector<std::string> before, after; // the arguments around OUT
    };
    // The demo mix takes OUT alone. The signal feeder takes a signal name before OUT and a count
    // after it.
    const Tool tools[] = {{KORVANE_DEMO_MIX_BINARY, {}, {}}, {KORVANE_FEED_SIGNALS_BINARY, {"drums"}, {"1"}}};
    for (const auto& tool : tools)
    {
        RenderRig rig;
        const auto name = juce::File(tool.program).getFileName().toStdString();
        RenderRig::Streams streams;
        streams.program = tool.program;
        // Builds each tool's arguments with only OUT changed, so every check below runs one tool
        // the same way.
        auto args = [&](const std::string& out)
        {
            auto a = tool.before;
            a.push_back(out);
            a.insert(a.end(), tool.after.begin(), tool.after.end());
            return a;
        };
        auto r = rig.run(args("file.wav"), streams);
        ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
        const auto made = rig.bytes("file.wav");
        EXPECT_EQ(rig.read("file.wav").channels.size(), 2u) << name;

        // "-" is stdout, not a file of that name.
        auto toStdout = streams;
        // With "-" as OUT, stdout is sent to stdout.wav. It must hold the same bytes as a file
        // written directly, and no file named "-" may appear.
        toStdout.stdoutTo = "stdout.wav";
        r = rig.run(args("-"), toStdout);
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_TRUE(rig.bytes("stdout.wav") == made) << name;
        EXPECT_FALSE(rig.file("-").exists()) << name;

        // A folder named as OUT stays a folder.
        rig.file("folder").createDirectory();
        r = rig.run(args("folder"), streams);
        EXPECT_EQ(r.exitCode, 1) << name;
        EXPECT_NE(r.err.find("'folder' is a folder"), std::string::npos) << name << ": " << r.err;
        EXPECT_TRUE(rig.file("folder").isDirectory()) << name;

        // A disk that fills up: the previous OUT stays whole and no partial file is left.
        rig.file("old.wav").replaceWithText("the previous render");
        ASSERT_EQ(::chmod(rig.path("old.wav").c_str(), 0600), 0);
        const auto before = rig.scratch().getNumberOfChildFiles(juce::File::findFiles, "*");
        auto small = streams;
        // A run may grow a file to at most 65536 bytes, so a write past that fails partway, as on
        // a full disk.
        small.fileSizeLimit = 65536;
        r = rig.run(args("old.wav"), small);
        EXPECT_EQ(r.exitCode, 1) << name;
        EXPECT_NE(r.err.find("is the disk full?"), std::string::npos) << name << ": " << r.err;
        EXPECT_EQ(rig.file("old.wav").loadFileAsString(), "the previous render") << name;
        // The same file count as before means the partly written output was removed.
        EXPECT_EQ(rig.scratch().getNumberOfChildFiles(juce::File::findFiles, "*"), before) << name;

        // With room, it is replaced, keeping its permissions.
        r = rig.run(args("old.wav"), streams);
        EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
        EXPECT_TRUE(rig.bytes("old.wav") == made) << name;
        EXPECT_EQ(permissionsOf(rig.path("old.wav")), 0600u) << name;
    }
}

} // namespace
} // namespace korvane::test
