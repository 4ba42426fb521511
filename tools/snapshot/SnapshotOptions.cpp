/*
 * Turns korvane-snapshot's arguments into SnapshotOptions. A CommandLine walks the options one by
 * one and each is checked as it is read; the positional file and the options that depend on one
 * another are checked once all are in. Every rejection goes through usageError, which does not
 * return, so any value stored in the struct has passed its check. usageText is the help printed
 * for --help.
 */
#include "tools/snapshot/SnapshotOptions.h"

#include "tools/render/CommandLine.h"

namespace korvane
{

namespace
{

// Declared noreturn so that the parsers below can go on to their return after a failed check
// without a value to give.
[[noreturn]] void usageError(const juce::String& message)
{
    CommandLine::usageError(message);
}

// A display's scale as a plain decimal number, 1 to 3: what desktops offer (1.25, 1.5, 2, ...).
float parseScale(const juce::String& text)
{
    // A plain decimal has only digits and dots, at least one digit, and at most one dot (both
    // searches give -1 when there is none). So '1.5' and '2.' pass, while '.', '1.2.3', '-1' and
    // '1e0' fail before the range is checked.
    const bool decimal = text.containsOnly("0123456789.") && text.containsAnyOf("0123456789") &&
                         text.indexOfChar('.') == text.lastIndexOfChar('.');
    const double scale = text.getDoubleValue();
    // The range is checked after parsing: '0.75' is a well-formed decimal, but 0.75 is below 1 and
    // is refused.
    if (!decimal || scale < 1.0 || scale > 3.0)
        usageError("--scale takes a factor from 1 to 3, such as 1.25, 1.5 or 2, not '" + text + "'");
    return static_cast<float>(scale);
}

} // namespace

SnapshotOptions SnapshotOptions::parse(const juce::StringArray& args)
{
    SnapshotOptions o;
    CommandLine line(args);
    while (line.nextOption())
    {
        const auto& arg = line.option();
        if (arg == "--scale")
            o.scale = parseScale(line.value().trim());
        else if (arg == "--analyzer")
            line.flag(o.analyzer);
        else if (arg == "--preset")
            o.preset = line.value();
        else if (arg == "--set")
            o.sets.push_back(line.assignment());
        else if (arg == "--feed")
            o.feed = line.value();
        else if (arg == "--change")
        {
            // SECONDS:ID=TEXT, as a user turning a control while the audio plays.
            const auto change = line.value();
            // For '6:attack=1', at is '6' and assignment is 'attack=1'. Without a colon, at would
            // be the whole text and assignment empty, which is why the check below tests for the
            // colon itself.
            const auto at = change.upToFirstOccurrenceOf(":", false, false).trim();
            const auto assignment = change.fromFirstOccurrenceOf(":", false, false);
            // Refuses an empty or non-numeric time and an assignment with no ID before its '=',
            // such as '6:=1'.
            if (!change.containsChar(':') || !at.containsOnly("0123456789.") || at.isEmpty() ||
                !assignment.containsChar('=') || assignment.startsWithChar('='))
                usageError("--change takes SECONDS:ID=TEXT, for example --change 6:attack=1, not '" + change +
                           "'");
            const auto [id, text] = CommandLine::splitAssignment("--change", assignment);
            o.changes.push_back({at.getDoubleValue(), id, text});
        }
        else if (arg == "--vu")
        {
            const auto text = line.value().trim();
            const juce::StringArray modes{"needle", "history", "transient"};
            // The list's order matches vuDisplay's meaning (0 needle, 1 history, 2 transient); a
            // word not in it, compared case-sensitively, gives -1 and is refused.
            o.vuDisplay = modes.indexOf(text);
            if (o.vuDisplay < 0)
                usageError("--vu takes needle, history or transient, not '" + text + "'");
        }
        else if (arg == "--span")
        {
            const auto text = line.value().trim();
            // Only these exact texts are taken, so '05' or '10.0' is refused even though its
            // number would be allowed.
            if (text != "5" && text != "10" && text != "20")
                usageError("--span takes 5, 10 or 20, not '" + text + "'");
            // When --span is not given, span stays 0, which leaves the span the state already has.
            o.span = text.getIntValue();
        }
        else if (arg == "--menu")
            line.flag(o.menu);
        else if (arg == "--list-presets")
            line.flag(o.listPresets);
        else if (arg == "--list-params")
            line.flag(o.listParams);
        else if (arg == "--help" || arg == "-h")
            line.flag(o.help);
        else
            line.unknownOption({"--scale", "--analyzer", "--span", "--preset", "--set", "--feed", "--change",
                                "--vu", "--menu", "--list-presets", "--list-params", "--help"});
    }
    const auto& positional = line.positional();

    // With --help everything else goes unchecked; a listing needs no output file, but if one is
    // given it is still checked as it would be for a picture.
    if (o.help || ((o.listPresets || o.listParams) && positional.isEmpty()))
        return o;
    if (positional.size() != 1)
        usageError(positional.isEmpty()
                       ? juce::String("needs the OUT.png to write")
                       : "takes one file, OUT.png, but got " + juce::String(positional.size()));
    o.output = positional[0];
    // The extension test ignores case, so 'shot.PNG' is accepted.
    if (!o.output.endsWithIgnoreCase(".png"))
        usageError("OUT must be a .png file, not '" + o.output + "'");
    // These cross-option checks run only after every option has been read, so the order of the
    // options on the command line does not matter.
    if (!o.changes.empty() && o.feed.isEmpty())
        usageError("--change needs --feed: it happens while the audio plays");
    // While the analyzer is open the VU window always shows the needle.
    if (o.analyzer && o.vuDisplay != 0)
        usageError("--vu history and --vu transient show with the analyzer closed; drop --analyzer");
    return o;
}

juce::String SnapshotOptions::usageText()
{
    // A raw literal, so the help prints exactly as laid out here, with its line breaks and column
    // alignment.
    return R"(usage: korvane-snapshot OUT.png [--scale F] [--analyzer] [--span 5|10|20] [--preset NAME]
                        [--set ID=TEXT]... [--feed FILE [--change SECONDS:ID=TEXT]...]
                        [--vu needle|history|transient] [--menu]
       korvane-snapshot --list-presets | --list-params [--preset P] [--set ID=TEXT ...]

Builds the Korvane processor and its editor offscreen, exactly as a host opens them, and writes a
picture of the editor as OUT.png.

  --scale F            device pixels per editor pixel, 1 to 3, as a display's scale: 2 for a
                       high-density display, or a fractional one such as 1.25, 1.5 or 1.75
                       (the picture then reaches out to whole pixels); default 1
  --analyzer           open with the analyzer strip shown below the panel
  --span 5|10|20       seconds of gain-reduction history the analyzer shows (default: 10)
  --preset NAME|FILE   a built-in preset by name (see --list-presets) or a .kvpreset file
  --set ID=TEXT        set one parameter as typed on the panel, repeatable, after the preset:
                       --set ratio=ALL --set scf=on --set scfhz=1000 --set ext=on
  --feed FILE          first run a WAV, AIFF or FLAC file through the processor in 512-sample
                       blocks, advancing the editor one frame per 1/60 s of audio, so that the
                       meters, the history and the transient view show that audio (if a new
                       transient is still fading in at the end, up to 0.6 s of silence follow)
  --change S:ID=TEXT   while feeding, set a parameter as --set does once S seconds have played,
                       repeatable: --change 6:attack=1 shows the transient view's dashed
                       outline of the capture from before the change; S may not lie after
                       the end of the feed
  --vu MODE            what the VU window shows, as clicks on its face choose it: the needle
                       (default), the last 5 s of gain-reduction history with its readouts, or
                       the latest transient; the needle's scale follows --set meter=GR|+4|+8
  --menu               open the preset menu at the preset bar, as a click on the bar does
                       (needs a display: run it under Xvfb, tests/support/run-with-xvfb)
  --list-presets       the built-in presets by category
  --list-params        parameter IDs, names, ranges, defaults and current values
  --help               this text

A malformed command line, an unknown preset or a value a parameter cannot take exits with code 2;
an unreadable feed file or a PNG that cannot be written exits with code 1.)";
}

} // namespace korvane
