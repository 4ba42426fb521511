#include "RenderReport.h"

#include <cmath>

namespace korvane
{

namespace
{

juce::String db(double value, int decimals = 2)
{
    if (!std::isfinite(value))
        return value < 0.0 ? "-inf" : "inf";
    return juce::String(value, decimals);
}

juce::var number(double value, int decimals = 2)
{
    // JSON has no infinity: silence and ungated loudness are null.
    if (!std::isfinite(value))
        return {};
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

} // namespace

juce::String RenderReport::toTable() const
{
    const juce::String path = trackPath ? "Track" : "Mix";
    juce::String t;
    t << juce::File(inputFile).getFileName() << " -> " << juce::File(outputFile).getFileName()
      << "   (preset " << preset.quoted() << ", " << path << " path, " << juce::String(sampleRate / 1000.0, 1)
      << " kHz " << (channels == 1 ? "mono" : "stereo") << ", " << format << ")\n";
    auto row = [&t](const juce::String& name, const juce::String& in, const juce::String& out)
    { t << "  " << name.paddedRight(' ', 18) << in.paddedLeft(' ', 10) << out.paddedLeft(' ', 10) << "\n"; };
    row("", "input", "output");
    row("peak (dBFS)", db(inputPeakDb), db(outputPeakDb));
    row("RMS (dBFS)", db(inputRmsDb), db(outputRmsDb));
    row("loudness (LUFS)", db(inputLoudness), db(outputLoudness));
    t << "  " << juce::String("gain reduction").paddedRight(' ', 18) << "max " << db(gainReductionMaxDb, 1)
      << " dB, average " << db(gainReductionAverageDb, 1) << " dB\n";
    t << "  " << juce::String("latency").paddedRight(' ', 18) << latencySamples << " samples ("
      << juce::String(1000.0 * latencySamples / sampleRate, 2) << " ms) "
      << (latencyCompensated ? "compensated" : "kept in the output") << "\n";
    t << "  " << juce::String("speed").paddedRight(' ', 18) << juce::String(speed(), 1) << "x real time ("
      << juce::String(inputSeconds(), 2) << " s of audio in " << juce::String(renderSeconds, 2)
      << " s; processing alone " << juce::String(processSpeed(), 1) << "x)\n";
    return t;
}

juce::String RenderReport::toJson() const
{
    auto level = [](double peak, double rms, double lufs)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty("peakDb", number(peak));
        o->setProperty("rmsDb", number(rms));
        o->setProperty("loudnessLufs", number(lufs));
        return juce::var(o);
    };
    auto* root = new juce::DynamicObject();
    root->setProperty("input", inputFile);
    root->setProperty("output", outputFile);
    root->setProperty("preset", preset);
    root->setProperty("path", trackPath ? "track" : "mix");
    root->setProperty("format", format);
    root->setProperty("sampleRate", sampleRate);
    root->setProperty("channels", channels);
    root->setProperty("inputSamples", inputSamples);
    root->setProperty("outputSamples", outputSamples);
    root->setProperty("inputLevels", level(inputPeakDb, inputRmsDb, inputLoudness));
    root->setProperty("outputLevels", level(outputPeakDb, outputRmsDb, outputLoudness));
    root->setProperty("gainReductionMaxDb", number(gainReductionMaxDb));
    root->setProperty("gainReductionAverageDb", number(gainReductionAverageDb));
    root->setProperty("latencySamples", latencySamples);
    root->setProperty("latencyCompensated", latencyCompensated);
    root->setProperty("renderSeconds", number(renderSeconds, 4));
    root->setProperty("speed", number(speed(), 1));
    root->setProperty("processSpeed", number(processSpeed(), 1));
    return juce::JSON::toString(juce::var(root), false, 4) + "\n";
}

} // namespace korvane
