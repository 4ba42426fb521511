/*
 * Formats one RenderReport in three ways: a multi-line table for a single render, a one-line
 * summary for runs over several files, and a JSON object holding every field. All three only read
 * the struct's fields and its helpers analysisOnly, speed, processSpeed and inputSeconds. The
 * local db helper prints non-finite levels as '-inf' or 'inf'. An example is the processor peak
 * that Renderer sets to minus infinity for silent output.
 */
#include "tools/render/RenderReport.h"

#include <cmath>

namespace korvane
{

namespace
{

// Non-finite values skip juce::String's number formatting. A NaN fails value < 0.0 and so shows as
// 'inf'. A finite value such as -3.14159 with the default 2 decimals gives '-3.14'.
juce::String db(double value, int decimals = 2)
{
    if (!std::isfinite(value))
        return value < 0.0 ? "-inf" : "inf";
    return juce::String(value, decimals);
}

// Only the last path component is shown, so 'mixes/a.wav' appears as 'a.wav'. '-' is kept as it
// is.
juce::String fileName(const juce::String& path)
{
    return path == "-" ? juce::String("-") : juce::File::createFileWithoutCheckingPath(path).getFileName();
}

} // namespace

juce::String RenderReport::version()
{
    return KORVANE_VERSION;
}

// The 'meter' parameter is left out even when changed. The rest appear as 'id text' pairs joined
// by ', '.
juce::String RenderReport::changedSettings() const
{
    juce::StringArray changed;
    for (const auto& p : parameters)
        if (!p.isDefault && p.id != "meter")
            changed.add(p.id + " " + p.text);
    return changed.joinIntoString(", ");
}

juce::String RenderReport::toTable() const
{
    const juce::String path = trackPath ? "Track" : "Mix";
    juce::String t;
    // The rate is shown in kHz with one decimal, so 44100 gives '44.1 kHz'. Any channel count
    // other than 1 is called stereo.
    t << fileName(inputFile) << " -> "
      << (analysisOnly() ? juce::String("(analysis only)") : fileName(outputFile)) << "   (preset "
      << preset.quoted() << ", " << path << " path, " << juce::String(sampleRate / 1000.0, 1) << " kHz "
      << (channels == 1 ? "mono" : "stereo") << ", " << format << ")\n";
    // Each row has the name padded to 18 characters, then the input and output columns
    // right-aligned to 10 characters each.
    auto row = [&t](const juce::String& name, const juce::String& in, const juce::String& out)
    { t << "  " << name.paddedRight(' ', 18) << in.paddedLeft(' ', 10) << out.paddedLeft(' ', 10) << "\n"; };
    row("", "input", "output");
    row("peak (dBFS)", db(inputPeakDb), db(outputPeakDb));
    row("RMS (dBFS)", db(inputRmsDb), db(outputRmsDb));
    row("loudness (LUFS)", db(inputLoudness), db(outputLoudness));
    t << "  " << juce::String("gain reduction").paddedRight(' ', 18) << "max " << db(gainReductionMaxDb, 1)
      << " dB, average " << db(gainReductionAverageDb, 1) << " dB\n";
    // The clipped row appears only when the writer clipped, so the table of an unclipped render
    // has no such row.
    if (clippedSamples > 0)
        t << "  " << juce::String("clipped").paddedRight(' ', 18) << clippedSamples
          << " samples (the processor's peak " << db(processorPeakDb) << " dBFS)\n";
    // Milliseconds are samples over rate: 64 samples at 48000 Hz prints as 1.33 ms.
    t << "  " << juce::String("latency").paddedRight(' ', 18) << latencySamples << " samples ("
      << juce::String(1000.0 * latencySamples / sampleRate, 2) << " ms) "
      << (latencyCompensated ? "compensated" : "kept in the output") << "\n";
    // speed divides the audio's length by the wall time of the whole render, and processSpeed by
    // the time spent inside the processor alone. Each is 0 when its time is 0.
    t << "  " << juce::String("speed").paddedRight(' ', 18) << juce::String(speed(), 1) << "x real time ("
      << juce::String(inputSeconds(), 2) << " s of audio in " << juce::String(renderSeconds, 2)
      << " s; processing alone " << juce::String(processSpeed(), 1) << "x)\n";
    return t;
}

juce::String RenderReport::toLine() const
{
    juce::String line;
    // In analysis mode the output column reads '(analysis)'. Otherwise the full output path is
    // printed, while the input shows only its file name.
    line << fileName(inputFile) << " -> " << (analysisOnly() ? juce::String("(analysis)") : outputFile)
         << ": GR max " << db(gainReductionMaxDb, 1) << " dB, avg " << db(gainReductionAverageDb, 1)
         << " dB; peak " << db(inputPeakDb, 1) << " -> " << db(outputPeakDb, 1) << " dBFS; "
         << db(inputLoudness, 1) << " -> " << db(outputLoudness, 1) << " LUFS";
    if (clippedSamples > 0)
        line << "; " << clippedSamples << " samples clipped";
    return line << "; " << juce::String(speed(), 1) << "x\n";
}

// Unlike the table, the JSON carries the clipped object and every parameter (including meter)
// every time, and uses null for a missing output or sidechain, so the set of keys stays the same
// from render to render.
JsonObject RenderReport::toJson() const
{
    auto levels = [](double peak, double rms, double lufs) {
        return JsonObject().number("peakDb", peak, 2).number("rmsDb", rms, 2).number("loudnessLufs", lufs, 2);
    };
    JsonObject settings;
    for (const auto& p : parameters)
        settings.object(p.id, JsonObject().shortest("value", p.value).text("text", p.text));

    JsonObject root;
    root.text("tool", "korvane-render").text("version", version());
    root.text("input", inputFile);
    if (analysisOnly())
        root.null("output");
    else
        root.text("output", outputFile);
    root.text("preset", preset);
    if (sidechainFile.isEmpty())
        root.null("sidechain");
    else
        root.text("sidechain", sidechainFile);
    root.object("parameters", settings);
    root.text("path", trackPath ? "track" : "mix");
    root.text("inputFormat", inputFormat);
    root.text("format", format);
    root.boolean("dither", dithered);
    root.integer("blockSize", blockSize);
    // Three decimals keep a fractional sample rate exact enough to render the same file again.
    root.number("sampleRate", sampleRate, 3);
    root.integer("channels", channels);
    root.integer("inputSamples", inputSamples);
    root.integer("outputSamples", outputSamples);
    root.object("inputLevels", levels(inputPeakDb, inputRmsDb, inputLoudness));
    root.object("outputLevels", levels(outputPeakDb, outputRmsDb, outputLoudness));
    root.object("clipped", JsonObject()
                               .integer("samples", clippedSamples)
                               .number("writtenPeakDb", outputPeakDb, 2)
                               .number("processorPeakDb", processorPeakDb, 2));
    root.number("gainReductionMaxDb", gainReductionMaxDb, 2);
    root.number("gainReductionAverageDb", gainReductionAverageDb, 2);
    root.integer("latencySamples", latencySamples);
    root.boolean("latencyCompensated", latencyCompensated);
    root.number("renderSeconds", renderSeconds, 4);
    root.number("speed", speed(), 1);
    root.number("processSpeed", processSpeed(), 1);
    root.texts("notes", notes);
    return root;
}

} // namespace korvane
