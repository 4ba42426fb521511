#include "RenderOptions.h"

#include "RenderError.h"

namespace korvane
{

namespace
{

[[noreturn]] void usageError(const juce::String& message)
{
    throw RenderError(message.toStdString() + " (see --help)", RenderError::usage);
}

int parseBlockSize(const juce::String& text)
{
    const auto t = text.trim();
    if (t.isEmpty() || !t.containsOnly("0123456789") || t.length() > 6)
        usageError("--block takes a whole number of samples from 1 to 65536, not '" + text + "'");
    const int n = t.getIntValue();
    if (n < 1 || n > 65536)
        usageError("--block takes a whole number of samples from 1 to 65536, not '" + text + "'");
    return n;
}

} // namespace

RenderOptions RenderOptions::parse(const juce::StringArray& args)
{
    RenderOptions o;
    juce::StringArray positional;
    bool optionsEnded = false;

    for (int i = 0; i < args.size(); ++i)
    {
        juce::String arg = args[i];
        if (optionsEnded || !arg.startsWith("-") || arg == "-")
        {
            positional.add(arg);
            continue;
        }
        if (arg == "--")
        {
            optionsEnded = true;
            continue;
        }

        // Both "--opt value" and "--opt=value".
        juce::String inlineValue;
        bool hasInlineValue = false;
        if (arg.startsWith("--") && arg.containsChar('='))
        {
            inlineValue = arg.fromFirstOccurrenceOf("=", false, false);
            arg = arg.upToFirstOccurrenceOf("=", false, false);
            hasInlineValue = true;
        }
        auto value = [&]() -> juce::String
        {
            if (hasInlineValue)
                return inlineValue;
            if (i + 1 >= args.size())
                usageError(arg + " needs a value");
            return args[++i];
        };
        auto flag = [&](bool& target)
        {
            if (hasInlineValue)
                usageError(arg + " takes no value");
            target = true;
        };

        if (arg == "--preset")
            o.preset = value();
        else if (arg == "--set")
        {
            const auto assignment = value();
            if (!assignment.containsChar('=') || assignment.startsWithChar('='))
                usageError("--set takes ID=TEXT, for example --set ratio=8, not '" + assignment + "'");
            o.sets.emplace_back(assignment.upToFirstOccurrenceOf("=", false, false).trim(),
                                assignment.fromFirstOccurrenceOf("=", false, false));
        }
        else if (arg == "--sidechain")
            o.sidechain = value();
        else if (arg == "--gr-plot")
            o.grPlot = value();
        else if (arg == "--block")
            o.blockSize = parseBlockSize(value());
        else if (arg == "--track")
            flag(o.track);
        else if (arg == "--keep-latency")
            flag(o.keepLatency);
        else if (arg == "--float")
            flag(o.floatOutput);
        else if (arg == "--json")
            flag(o.json);
        else if (arg == "--list-presets")
            flag(o.listPresets);
        else if (arg == "--list-params")
            flag(o.listParams);
        else if (arg == "--help" || arg == "-h")
            flag(o.help);
        else
            usageError("unknown option " + arg);
    }

    if (o.help)
        return o;
    const bool listing = o.listPresets || o.listParams;
    if (listing && positional.isEmpty())
        return o;
    if (positional.size() != 2)
        usageError(positional.size() < 2
                       ? juce::String("needs IN and OUT files")
                       : "takes exactly two files, IN and OUT, but got " + juce::String(positional.size()));
    o.input = positional[0];
    o.output = positional[1];
    if (o.input.isEmpty() || o.output.isEmpty())
        usageError("IN and OUT must not be empty");
    return o;
}

juce::String RenderOptions::usageText()
{
    return R"(usage: korvane-render IN OUT [options]
       korvane-render --list-presets | --list-params [--preset P] [--set ID=TEXT ...]

Runs a WAV, AIFF or FLAC file (mono or stereo) through the Korvane compressor and writes OUT in the
input's format and bit depth. The output lines up with the input sample for sample, and the
processor's tail is rendered.

settings
  --preset NAME|FILE   a built-in preset by name (see --list-presets) or a .kvpreset file
  --set ID=TEXT        set one parameter as typed on the panel, repeatable (see --list-params):
                       --set input=-18 --set ratio=ALL --set attack=5 --set mix=60 --set scf=on
  --track              the Track path (minimum-phase filters, a few samples of latency)
  --sidechain FILE     feed the external sidechain from FILE (same sample rate) and switch it on

output
  --float              write a 32-bit float WAV instead of the input's format
  --keep-latency       leave the processor's latency in the output
  --block N            samples per processing block, as a host would use (default 512)
  --gr-plot FILE.png   draw the gain reduction over time above the input and output levels
  --json               print the report as JSON instead of a table

information
  --list-presets       the built-in presets by category
  --list-params        parameter IDs, names, ranges, defaults and current values
  --help               this text

Later options win: --set is applied after --preset, --track and --sidechain.)";
}

} // namespace korvane
