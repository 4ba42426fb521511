// korvane-snapshot as a user runs it: pictures of the editor at the sizes asked for, and every kind
// of bad command line refused with one line and no file written.
#include "Signals.h"

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

namespace korvane::test
{
namespace
{

struct Result
{
    int exitCode = -1;
    juce::String output;
};

// Runs the snapshot binary with the given arguments after its path. Stdout and stderr are read
// until the child closes them, and only then is the exit code collected. If the process cannot
// start, the result keeps exit code -1, so every test expecting 0, 1 or 2 fails.
Result snapshot(juce::StringArray args)
{
    args.insert(0, KORVANE_SNAPSHOT_BINARY);
    juce::ChildProcess child;
    Result r;
    if (!child.start(args))
        return r;
    r.output = child.readAllProcessOutput();
    // Waits at most 30 seconds; the exit code is read whether or not the child finished in that
    // time.
    child.waitForProcessToFinish(30000);
    r.exitCode = static_cast<int>(child.getExitCode());
    return r;
}

// A second of a loud tone at 48 kHz, to feed through the processor first.
void writeTone(const juce::File& wav)
{
    // 48000 samples at 48000 Hz is exactly one second. That is why a change at 1 second below is
    // the very end of the feed and one at 1.5 seconds lies after it.
    const auto tone = sine(1000.0, 0.8, 48000.0, 48000);
    juce::WavAudioFormat format;
    // Mono, 24-bit, no metadata. The writer is destroyed when this helper returns, which completes
    // the file before any snapshot run reads it.
    std::unique_ptr<juce::AudioFormatWriter> writer(
        format.createWriterFor(new juce::FileOutputStream(wav), 48000.0, 1, 24, {}, 0));
    ASSERT_NE(writer, nullptr);
    const float* channels[] = {tone.data()};
    ASSERT_TRUE(writer->writeFromFloatArrays(channels, 1, static_cast<int>(tone.size())));
}

TEST(SnapshotCommandLine, WritesTheEditorAtTheScaleAndSizeAskedFor)
{
    // The temporary file's path serves only as a unique name, turned into a directory and removed
    // recursively at the end.
    const juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory());
    const auto out = folder.getFile().getChildFile("editor.png");
    const auto wav = folder.getFile().getChildFile("tone.wav");
    writeTone(wav);

    struct Case
    {
        juce::StringArray args;
        int width, height;
    };
    // The base editor is 1159 by 496, and the analyzer raises the height to 736 (last case).
    // Scaling multiplies both dimensions: at 2 with the analyzer, 1159*2=2318 and 736*2=1472. At
    // 1.25, 1159*1.25=1448.75 rounds up to 1449 and 736*1.25=920. Presets, settings, meters, feeds
    // and changes leave the size alone.
    const Case cases[] = {
        {{}, 1159, 496},
        {{"--scale", "2", "--analyzer"}, 2318, 1472},
        // A fractional display's window reaches out to whole device pixels: 1738.5 -> 1739.
        {{"--scale", "1.5"}, 1739, 744},
        {{"--scale", "1.25", "--analyzer"}, 1449, 920},
        {{"--scale", "3"}, 3477, 1488},
        {{"--preset", "vocal pop air", "--set", "ext=on", "--feed", wav.getFullPathName()}, 1159, 496},
        {{"--vu", "transient", "--feed", wav.getFullPathName(), "--change", "0.5:attack=1"}, 1159, 496},
        {{"--analyzer", "--span", "20", "--feed", wav.getFullPathName()}, 1159, 736},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args.joinIntoString(" "));
        // Removing the previous case's picture first keeps a stale file from passing the size
        // checks when a run writes nothing.
        out.deleteFile();
        // The output path comes first; the case's options follow it.
        juce::StringArray args{out.getFullPathName()};
        args.addArray(c.args);
        const auto r = snapshot(args);
        ASSERT_EQ(r.exitCode, 0) << r.output;
        // An unreadable or missing file gives an invalid image, which the next assertion catches.
        const auto image = juce::ImageFileFormat::loadFrom(out);
        ASSERT_TRUE(image.isValid());
        EXPECT_EQ(image.getWidth(), c.width);
        EXPECT_EQ(image.getHeight(), c.height);
    }
    folder.getFile().deleteRecursively();
}

// A change due at the very end of the fed audio, after the last block has started, still happens;
// one due later than that is refused (see below). The ratio buttons show whether it did.
TEST(SnapshotCommandLine, AChangeAtTheEndOfTheFeedIsApplied)
{
    const juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory());
    const auto wav = folder.getFile().getChildFile("tone.wav");
    writeTone(wav);
    const auto changed = folder.getFile().getChildFile("changed.png");
    const auto set = folder.getFile().getChildFile("set.png");
    // Setting the ratio once at 1 second, the feed's last instant, must leave the same picture as
    // setting it from the start.
    const auto r =
        snapshot({changed.getFullPathName(), "--feed", wav.getFullPathName(), "--change", "1:ratio=ALL"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    ASSERT_EQ(
        snapshot({set.getFullPathName(), "--feed", wav.getFullPathName(), "--set", "ratio=ALL"}).exitCode, 0);
    const auto a = juce::ImageFileFormat::loadFrom(changed);
    const auto b = juce::ImageFileFormat::loadFrom(set);
    // Equal bounds guarantee that every pixel read in the loop exists in both images.
    ASSERT_EQ(a.getBounds(), b.getBounds());
    int differing = 0;
    for (int y = 80; y < 274; ++y) // the five ratio buttons, "ALL" on top
        for (int x = 784; x < 848; ++x)
            differing += a.getPixelAt(x, y) != b.getPixelAt(x, y);
    EXPECT_EQ(differing, 0);
    folder.getFile().deleteRecursively();
}

TEST(SnapshotCommandLine, PicturesThePresetMenuOpen)
{
    const juce::TemporaryFile folder;
    ASSERT_TRUE(folder.getFile().createDirectory());
    const auto closed = folder.getFile().getChildFile("closed.png");
    const auto open = folder.getFile().getChildFile("open.png");
    // Both runs share the preset and mix, so only --menu separates the two pictures.
    const juce::StringArray preset{"--preset", "Vocal Rock", "--set", "mix=50"};

    // Appends the shared options after whatever path and flags are passed in.
    const auto with = [&](juce::StringArray args)
    {
        args.addArray(preset);
        return args;
    };
    ASSERT_EQ(snapshot(with({closed.getFullPathName()})).exitCode, 0);
    const auto r = snapshot(with({open.getFullPathName(), "--menu"}));
    ASSERT_EQ(r.exitCode, 0) << r.output;
    const auto a = juce::ImageFileFormat::loadFrom(closed);
    const auto b = juce::ImageFileFormat::loadFrom(open);
    ASSERT_EQ(a.getBounds(), b.getBounds());

    // The bar itself is the same; the menu covers the panel beside it.
    const auto differs = [&](juce::Rectangle<int> area)
    {
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                    return true;
        return false;
    };
    // Rows 338 to 364 beside the bar must be identical with the menu open or closed.
    EXPECT_FALSE(differs({23, 338, 180, 27}));
    // The open menu must change something either above the bar (rows 0 to 336) or below it (rows
    // 366 to 495, the base height's last row). Rows 337 and 365 are left out of both checks.
    EXPECT_TRUE(differs({23, 0, 180, 337}) || differs({23, 366, 180, 130}));

    // Without a display the menu cannot be placed: one line, no file. (An unset DISPLAY would mean
    // ":0", which may be the virtual display these tests run on; this one cannot exist.)
    const auto refused = folder.getFile().getChildFile("refused.png");
    // env sets DISPLAY for the child alone, so the test process's own display is untouched.
    juce::StringArray args{"/usr/bin/env", "DISPLAY=:65535", KORVANE_SNAPSHOT_BINARY,
                           refused.getFullPathName(), "--menu"};
    juce::ChildProcess child;
    ASSERT_TRUE(child.start(args));
    const auto output = child.readAllProcessOutput();
    child.waitForProcessToFinish(30000);
    // Exit code 1 is used here as for files that cannot be read or written, while malformed
    // command lines give 2 (see the next test).
    EXPECT_EQ(child.getExitCode(), 1u);
    EXPECT_EQ(output.trim(), "korvane-snapshot: --menu needs a display: run it under Xvfb "
                             "(tests/support/run-with-xvfb)");
    EXPECT_FALSE(refused.exists());
    folder.getFile().deleteRecursively();
}

TEST(SnapshotCommandLine, RefusesBadArgumentsWithOneLine)
{
    // The tone lives in its own folder so it does not count in the empty-folder check at the end.
    const juce::TemporaryFile folder, feedFolder;
    ASSERT_TRUE(folder.getFile().createDirectory());
    ASSERT_TRUE(feedFolder.getFile().createDirectory());
    const auto out = folder.getFile().getChildFile("never.png").getFullPathName();
    const auto tone = feedFolder.getFile().getChildFile("tone.wav");
    writeTone(tone);
    const auto wav = tone.getFullPathName();
    struct Case
    {
        juce::StringArray args;
        int exitCode;
        const char* mentions;
    };
    // Exit code 2 covers arguments the program rejects by their form or value. Exit code 1 covers
    // a feed file that is missing or an output folder that does not exist. With no arguments, the
    // usage line names OUT.png. A change at 1.5 seconds lies past the one-second tone.
    const Case cases[] = {
        {{}, 2, "OUT.png"},
        {{out, "--scale", "3.5"}, 2, "--scale takes a factor from 1 to 3"},
        {{out, "--scale", "0.5"}, 2, "--scale takes a factor from 1 to 3"},
        {{out, "--scale", "two"}, 2, "--scale takes a factor from 1 to 3"},
        {{out, "--scale", "1.5x"}, 2, "--scale takes a factor from 1 to 3"},
        {{out, "--scale", "nan"}, 2, "--scale takes a factor from 1 to 3"},
        {{out, "--zoom"}, 2, "unknown option"},
        {{out, "--analyser"}, 2, "did you mean '--analyzer'"},
        {{out, "--feed="}, 2, "--feed needs a value"},
        {{folder.getFile().getChildFile("x.jpg").getFullPathName()}, 2, ".png"},
        {{out, "--preset", "No Such Preset"}, 2, "unknown preset"},
        {{out, "--set", "ratio=9"}, 2, "ratio"},
        {{out, "--set", "ratio"}, 2, "ID=TEXT"},
        {{out, "--vu", "dial"}, 2, "--vu"},
        {{out, "--analyzer", "--vu", "history"}, 2, "--analyzer"},
        {{out, "--span", "7"}, 2, "--span"},
        {{out, "--change", "attack=1"}, 2, "SECONDS:ID=TEXT"},
        {{out, "--change", "1:attack=1"}, 2, "--feed"},
        {{out, "--feed", wav, "--change", "1.5:attack=1"}, 2, "after the end of the feed"},
        {{out, "--feed", folder.getFile().getChildFile("missing.wav").getFullPathName()}, 1, "missing.wav"},
        {{folder.getFile().getChildFile("no/such/picture.png").getFullPathName()}, 1, "does not exist"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args.joinIntoString(" "));
        const auto r = snapshot(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode);
        // Every refusal starts with the program's name followed by a colon.
        EXPECT_TRUE(r.output.startsWith("korvane-snapshot: ")) << r.output;
        EXPECT_TRUE(r.output.contains(c.mentions)) << r.output;
        // trimEnd allows one trailing newline; any other newline means the message ran over more
        // than one line.
        EXPECT_EQ(r.output.trimEnd().indexOfChar('\n'), -1) << "one line: " << r.output;
    }
    // No case may leave anything behind, whether a finished picture, a partial one or a created
    // subfolder.
    EXPECT_EQ(folder.getFile().getNumberOfChildFiles(juce::File::findFilesAndDirectories), 0);
    folder.getFile().deleteRecursively();
    feedFolder.getFile().deleteRecursively();
}

} // namespace
} // namespace korvane::test
