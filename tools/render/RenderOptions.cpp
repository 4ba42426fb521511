/*
 * Turns the tool's argument list into a RenderOptions value and supplies the help text. parse
 * walks the options in order through CommandLine and stores each into the struct. Whole-number
 * options are checked by parseWholeNumber, and unknown ones are reported against the full name
 * list from optionNames. After the loop it returns early for help, version and list requests, then
 * refuses conflicting combinations. Finally it shapes the positional files into inputs and output,
 * depending on whether the run is a single render, a batch or an analysis. Every refusal ends in
 * CommandLine::usageError.
 */
#include "tools/render/RenderOptions.h"

#include "tools/render/CommandLine.h"

namespace korvane
{

namespace
{

// Declared noreturn, so CommandLine::usageError must not return; each call is the last thing a
// check does.
[[noreturn]] void usageError(const juce::String& message)
{
    CommandLine::usageError(message);
}

// Accepts only trimmed decimal digits, so a sign, a decimal point or an exponent fails. For
// --block, ' 512 ' is trimmed to 512, while '-1' and '1e3' both get the same message naming the
// range.
int parseWholeNumber(const juce::String& option, const juce::String& text, int lowest, int highest)
{
    const auto t = text.trim();
    const juce::String expected = option + " takes a whole number from " + juce::String(lowest) + " to " +
                                  juce::String(highest) + ", not '" + text + "'";
    // The six-digit cap keeps getIntValue well inside int range, so the range test below sees the
    // true value. '0000016' has seven digits and is refused even though its value fits.
    if (t.isEmpty() || !t.containsOnly("0123456789") || t.length() > 6)
        usageError(expected);
    const int n = t.getIntValue();
    if (n < lowest || n > highest)
        usageError(expected);
    return n;
}

// The long options parse accepts, offered to unknownOption for its message. The short aliases -j,
// -n, -q and -h are not in it. The array is built once, on first use.
const juce::StringArray& optionNames()
{
    static const juce::StringArray names{
        "--preset",       "--set",         "--sidechain", "--gr-plot",      "--block", "--track",
        "--float",        "--bits",        "--no-dither", "--keep-latency", "--type",  "--out-dir",
        "--jobs",         "--analyse",     "--analyze",   "--no-clobber",   "--quiet", "--json",
        "--list-presets", "--list-params", "--help",      "--version"};
    return names;
}

} // namespace

RenderOptions RenderOptions::parse(const juce::StringArray& args)
{
    // Starts from the struct's defaults, so any option not given keeps its default: block 512,
    // bits 0 and dither on.
    RenderOptions o;
    CommandLine line(args);
    // Options are handled in the order given. A repeated option overwrites the earlier value,
    // except --set, which appends to sets.
    while (line.nextOption())
    {
        const auto& arg = line.option();
        if (arg == "--preset")
            o.preset = line.value();
        else if (arg == "--set")
            o.sets.push_back(line.assignment());
        else if (arg == "--sidechain")
            o.sidechain = line.value();
        else if (arg == "--gr-plot")
            o.grPlot = line.value();
        else if (arg == "--block")
            o.blockSize = parseWholeNumber("--block", line.value(), 1, 65536);
        else if (arg == "--bits")
        {
            // Kept as typed so that the multiple-of-8 error quotes the user's own text.
            const auto v = line.value();
            o.bits = parseWholeNumber("--bits", v, 8, 32);
            // The range 8 to 32 is checked first. For example, 20 passes it, but 20 % 8 is 4, so
            // it is refused here.
            if (o.bits % 8 != 0)
                usageError("--bits takes 8, 16, 24 or 32, not '" + v + "'");
        }
        else if (arg == "--jobs" || arg == "-j")
            o.jobs = parseWholeNumber("--jobs", line.value(), 1, 32);
        else if (arg == "--type")
        {
            // Normalised before the check, so ' WAV ', 'Flac' and 'AIF' all match; 'aif' is stored
            // as 'aiff'.
            o.streamType = line.value().trim().toLowerCase();
            if (o.streamType == "aif")
                o.streamType = "aiff";
            if (!juce::StringArray{"wav", "aiff", "flac"}.contains(o.streamType))
                usageError("--type takes wav, aiff or flac, not '" + o.streamType + "'");
        }
        else if (arg == "--out-dir")
            o.outDir = line.value();
        else if (arg == "--track")
            line.flag(o.track);
        else if (arg == "--keep-latency")
            line.flag(o.keepLatency);
        else if (arg == "--float")
            line.flag(o.floatOutput);
        else if (arg == "--no-dither")
            line.flag(o.dither, false);
        else if (arg == "--analyse" || arg == "--analyze")
            line.flag(o.analyseOnly);
        else if (arg == "--no-clobber" || arg == "-n")
            line.flag(o.noClobber);
        else if (arg == "--quiet" || arg == "-q")
            line.flag(o.quiet);
        else if (arg == "--json")
            line.flag(o.json);
        else if (arg == "--list-presets")
            line.flag(o.listPresets);
        else if (arg == "--list-params")
            line.flag(o.listParams);
        else if (arg == "--help" || arg == "-h")
            line.flag(o.help);
        else if (arg == "--version")
            line.flag(o.version);
        else
            line.unknownOption(optionNames());
    }
    // Files left after the options, in order. They are turned into inputs or output only after the
    // early returns below.
    const auto& positional = line.positional();

    // Help and version need no files, so none of the later checks apply, even to conflicting
    // options.
    if (o.help || o.version)
        return o;
    // List requests without files stop here; with files, the usual IN/OUT checks still run.
    if ((o.listPresets || o.listParams) && positional.isEmpty())
        return o;

    // --float fixes the output at 32 bits, so only --bits 32 or no --bits agrees with it. '--float
    // --bits 24' is refused.
    if (o.floatOutput && o.bits != 0 && o.bits != 32)
        usageError("--float writes 32-bit float; drop --bits " + juce::String(o.bits));
    // Analysis writes no audio, so options that only shape written files are refused rather than
    // silently ignored.
    if (o.analyseOnly && (o.outDir.isNotEmpty() || o.noClobber || o.floatOutput || o.bits != 0))
        usageError("--analyse writes no audio; it takes no --out-dir, --no-clobber, --float or --bits");

    // --out-dir or --analyse take every positional as an input; otherwise exactly IN and OUT are
    // expected.
    if (o.analyseOnly || o.outDir.isNotEmpty())
    {
        // Every file named is an input.
        if (positional.isEmpty())
            usageError("needs at least one input file");
        o.inputs = positional;
    }
    else
    {
        // One file gets the 'needs IN and OUT' message. Three files without --out-dir get 'got 3'
        // and a hint about --out-dir.
        if (positional.size() != 2)
            usageError(positional.size() < 2
                           ? juce::String("needs IN and OUT files")
                           : "takes exactly two files, IN and OUT, but got " +
                                 juce::String(positional.size()) + "; for several inputs give --out-dir DIR");
        o.inputs.add(positional[0]);
        o.output = positional[1];
    }
    // An empty argument, such as a quoted empty string, is refused here, before any file is
    // opened.
    for (const auto& in : o.inputs)
        if (in.isEmpty())
            usageError("an input file name must not be empty");
    if (!o.analyseOnly && o.outDir.isEmpty() && o.output.isEmpty())
        usageError("OUT must not be empty");
    // isBatch is true for --out-dir even with a single input, but true for --analyse only with
    // more than one input.
    if (o.isBatch())
    {
        // Stdin can be read only once, so it cannot share a run with other inputs.
        if (o.inputs.contains("-"))
            usageError("stdin (-) cannot be one of several inputs");
        if (o.grPlot.isNotEmpty())
            usageError("--gr-plot draws one render; it cannot be used with several inputs or --out-dir");
    }
    // --type applies only where there is no extension to go by: '-' as input or output, or files
    // written into --out-dir. 'in.wav out.flac --type wav' is therefore refused.
    if (o.streamType.isNotEmpty() && !o.inputs.contains("-") && o.output != "-" && o.outDir.isEmpty())
        usageError("--type names the format of - (stdin or stdout) or of the files in --out-dir");
    return o;
}

// A fixed raw string. The defaults it states (block 512, jobs one per core) are written out here,
// not read from the struct.
juce::String RenderOptions::usageText()
{
    return R"(usage: korvane-render IN OUT [options]
       korvane-render --out-dir DIR [options] IN...
       korvane-render --analyse [options] IN...
       korvane-render --list-presets | --list-params [--preset P] [--set ID=TEXT ...]

Runs audio files (WAV, RF64, W64, AIFF, FLAC; mono or stereo) through the Korvane compressor. The
output lines up with the input sample for sample and the processor's tail is rendered. IN or OUT
may be - for stdin or stdout (the report then goes to stderr).

settings
  --preset NAME|FILE   a built-in preset by name (see --list-presets) or a .kvpreset file
  --set ID=TEXT        set one parameter as typed on the panel, repeatable (see --list-params):
                       --set input=-18 --set ratio=ALL --set attack=5 --set mix=60 --set scf=on
  --track              the Track path (minimum-phase filters, a few samples of latency)
  --sidechain FILE     feed the external sidechain from FILE (same sample rate) and switch it on

output
  OUT's extension chooses WAV (.wav), AIFF (.aif, .aiff) or FLAC (.flac); the depth is the
  input's unless one of these is given:
  --bits 8|16|24|32    integer samples of that depth
  --float              32-bit float samples (WAV or AIFF)
  --no-dither          no TPDF dither when the depth is reduced (dither is on by default)
  --type wav|aiff|flac the format of - (stdin, stdout) and of the files written to --out-dir
  --keep-latency       leave the processor's latency in the output
  --block N            samples per processing block, as a host would use (default 512)
  --gr-plot FILE.png   draw the gain reduction over time above the input and output levels
  -n, --no-clobber     leave an existing OUT alone and skip that input

several files
  --out-dir DIR        render every IN into DIR under its own name, in parallel
  --jobs N             how many files to render at once (default: one per core)
  --analyse            render and report, but write no audio

report
  --json               print the report as JSON instead of a table (one object a line for
                       several inputs)
  -q, --quiet          print no report and no notes; errors still go to stderr

information
  --list-presets       the built-in presets by category
  --list-params        parameter IDs, names, ranges, defaults and current values
  --version            the program's version
  --help               this text

Later options win: --set is applied after --preset, --track and --sidechain.
Exit status: 0 when every file was rendered (or skipped by --no-clobber), 1 when one failed,
2 for a malformed command line.)";
}

} // namespace korvane
