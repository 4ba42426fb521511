/*
 * Renders one RenderReport into a fixed-layout ARGB image. The title lines give the preset, the
 * files, the gain-reduction and loudness figures and the changed settings. Below them an upper
 * gain-reduction panel and a lower peak-level panel share one time axis. draw first asks columns
 * for one summary per pixel of the panel width and sets the gain-reduction scale from the deepest
 * column. It then paints the grids, labels, legend and the curves built from those columns.
 * writePng draws at the default size and encodes the image as PNG into the given file.
 */
#include "tools/render/GainReductionPlot.h"

#include <cmath>

namespace korvane
{

namespace
{

const juce::Colour background{0xff0f1217};
const juce::Colour panel{0xff171b22};
const juce::Colour grid{0xff262c36};
const juce::Colour label{0xff8d97a8};
const juce::Colour title{0xffe9edf3};
const juce::Colour grColour{0xffff9a4a};
const juce::Colour inputColour{0xff7d8ba3};
const juce::Colour outputColour{0xff3fd0c2};
const juce::Colour clipColour{0xffff4d5e};

// This is the bottom edge of the peak-level panel; quieter levels are drawn at this floor.
constexpr float levelFloorDb = -60.0f;

juce::Font font(float height, bool bold = false)
{
    // Looked up once per process; when the typeface is absent, the default typeface at the same
    // height and style is used.
    static const bool haveInter = juce::Font::findAllTypefaceNames().contains("Inter");
    const int style = bold ? juce::Font::bold : juce::Font::plain;
    return haveInter ? juce::Font("Inter", height, style) : juce::Font(height, style);
}

float toDb(float linear)
{
    // Silence maps to -200 dB, far below every panel floor, so it is drawn at a panel's bottom.
    return linear > 0.0f ? 20.0f * std::log10(linear) : -200.0f;
}

// The smallest round span that holds the deepest reduction with a little headroom.
float grSpanFor(float deepestDb)
{
    // A deepest reduction of 8 dB needs 8.8, so the span is 10; 5.5 dB needs 6.05, which also
    // gives 10. Anything past about 54.5 dB (60 / 1.1) gets 120.
    for (float span : {3.0f, 6.0f, 10.0f, 20.0f, 30.0f, 40.0f, 60.0f})
        if (deepestDb * 1.1f <= span)
            return span;
    return 120.0f;
}

float grStepFor(float span)
{
    // Steps by span: 3 gives 1, 6 and 10 give 2, 20 and 30 give 5, and larger spans give 10. This
    // keeps between 3 and 12 intervals on the scale, e.g. 120 / 10 = 12.
    return span <= 3.0f ? 1.0f
                        : (span <= 6.0f ? 2.0f : (span <= 10.0f ? 2.0f : (span <= 30.0f ? 5.0f : 10.0f)));
}

double timeStepFor(double seconds)
{
    // The smallest step that gives at most 12 intervals: for 7 s, 0.5 gives 14, so 1 s is chosen.
    for (double step :
         {0.05, 0.1, 0.2, 0.5, 1.0, 2.0, 5.0, 10.0, 15.0, 30.0, 60.0, 120.0, 300.0, 600.0, 1800.0})
        if (seconds / step <= 12.0)
            return step;
    return 3600.0;
}

juce::String timeLabel(double t, double step, double total)
{
    // From two minutes on, labels read m:ss, so 125 s prints "2:05". Shorter renders show seconds
    // with two decimals for steps under 0.1, one decimal under 1, and none otherwise.
    if (total >= 120.0)
    {
        const int s = static_cast<int>(std::lround(t));
        return juce::String(s / 60) + ":" + juce::String(s % 60).paddedLeft('0', 2);
    }
    return juce::String(t, step < 0.1 ? 2 : (step < 1.0 ? 1 : 0)) + " s";
}

juce::String dbText(double v)
{
    // Infinite or NaN figures, as silence gives, print as "-inf".
    return std::isfinite(v) ? juce::String(v, 1) : juce::String("-inf");
}

} // namespace

// Each column covers seconds * sampleRate / count output samples. That stretch is shifted by
// historyOffsetSamples and divided by historyDecimation to index history records. Example: 10 s at
// 48000 Hz over 1000 columns is 480 samples a column; with decimation 64 and offset 0, column 0
// spans 0 to 7.5 and reads records 0 to 6, and column 1 reads 7 to 14.
std::vector<GainReductionPlot::Column> GainReductionPlot::columns(int count, double seconds) const
{
    std::vector<Column> result(static_cast<size_t>(count));
    const auto& h = report_.history;
    // An empty history leaves every column at its defaults: no reduction and -200 dB levels.
    if (h.empty())
        return result;
    const double samplesPerColumn = seconds * report_.sampleRate / count;
    for (int c = 0; c < count; ++c)
    {
        // Records whose start falls inside this column's stretch of output samples.
        const double first =
            (c * samplesPerColumn + report_.historyOffsetSamples) / report_.historyDecimation;
        const double last =
            ((c + 1) * samplesPerColumn + report_.historyOffsetSamples) / report_.historyDecimation;
        auto r0 = static_cast<long>(std::floor(first));
        // Every column reads at least one record, so when records are coarser than columns,
        // neighbouring columns repeat a record rather than leave a gap.
        auto r1 = std::max(r0 + 1, static_cast<long>(std::floor(last)));
        // Clamped so that columns past the end of the history reuse its last record; the history
        // is known to be non-empty here.
        r0 = std::clamp(r0, 0L, static_cast<long>(h.size()) - 1);
        r1 = std::clamp(r1, r0 + 1, static_cast<long>(h.size()));
        Column& col = result[static_cast<size_t>(c)];
        float inPeak = 0.0f, outPeak = 0.0f;
        for (long r = r0; r < r1; ++r)
        {
            // Reduction values are at most zero, so the minimum keeps the deepest reduction, while
            // the peaks keep the loudest record.
            col.grDb = std::min(col.grDb, h[static_cast<size_t>(r)].grDb);
            inPeak = std::max(inPeak, h[static_cast<size_t>(r)].inPeak);
            outPeak = std::max(outPeak, h[static_cast<size_t>(r)].outPeak);
        }
        col.inDb = toDb(inPeak);
        col.outDb = toDb(outPeak);
    }
    return result;
}

juce::Image GainReductionPlot::draw(int width, int height) const
{
    juce::Image image(juce::Image::ARGB, width, height, true);
    juce::Graphics g(image);
    g.fillAll(background);

    // Fixed margins: 86 px on the left for dB labels and 36 px on the right. At the default
    // 1600x900, the gain-reduction panel is 1478 px wide and runs from y 132 to 420 (32% of the
    // height). The level panel runs from 478 to 838, leaving room below it for the time labels.
    const float left = 86.0f, right = static_cast<float>(width) - 36.0f;
    const juce::Rectangle<float> grArea(left, 132.0f, right - left, 0.32f * static_cast<float>(height));
    const float levelTop = grArea.getBottom() + 58.0f;
    const juce::Rectangle<float> levelArea(left, levelTop, right - left,
                                           static_cast<float>(height) - 62.0f - levelTop);

    // The duration comes from outputSamples and is floored at 1 ms, so an empty render still gives
    // a positive divisor for the time axis and the columns.
    const double seconds = std::max(1.0e-3, static_cast<double>(report_.outputSamples) / report_.sampleRate);
    const int numColumns = static_cast<int>(grArea.getWidth());
    const auto cols = columns(numColumns, seconds);

    // Starting at 0 gives a render with no reduction the 3 dB span.
    float deepest = 0.0f;
    for (const auto& c : cols)
        deepest = std::max(deepest, -c.grDb);
    const float grSpan = grSpanFor(deepest);

    // Titles.
    g.setColour(title);
    g.setFont(font(26.0f, true));
    const juce::String path = report_.trackPath ? "Track" : "Mix";
    const auto dot = juce::String::fromUTF8("  \xc2\xb7  ");
    const auto arrow = juce::String::fromUTF8(" \xe2\x86\x92 ");
    juce::String mix;
    // Appended only when a parameter with ID "mix" exists; if several match, the last one wins.
    for (const auto& p : report_.parameters)
        if (p.id == "mix")
            mix = dot + "mix " + p.text;
    g.drawText("Korvane" + dot + report_.preset + dot + path + " path" + mix,
               juce::Rectangle<float>(left, 18.0f, right - left, 32.0f), juce::Justification::centredLeft);
    // Drawn right-aligned in the same box as the title, so the warning shares its line.
    if (report_.clippedSamples > 0)
    {
        g.setColour(clipColour);
        g.drawText("CLIPPED: " + juce::String(report_.clippedSamples) + " samples",
                   juce::Rectangle<float>(left, 18.0f, right - left, 32.0f),
                   juce::Justification::centredRight);
    }
    g.setColour(label);
    g.setFont(font(16.0f));
    auto fileName = [](const juce::String& file)
    {
        // An empty name means that side had no file. Prefixing "/" lets getFileName take the last
        // path component without resolving against the working directory.
        return file.isEmpty() ? juce::String("(analysis only)")
                              : juce::File::createFileWithoutCheckingPath("/" + file).getFileName();
    };
    const juce::String subtitle =
        fileName(report_.inputFile) + " " + arrow + " " + fileName(report_.outputFile) +
        "      gain reduction max " + dbText(report_.gainReductionMaxDb) + " dB, average " +
        dbText(report_.gainReductionAverageDb) + " dB      loudness " + dbText(report_.inputLoudness) +
        arrow + dbText(report_.outputLoudness) + " LUFS";
    g.drawText(subtitle, juce::Rectangle<float>(left, 52.0f, right - left, 24.0f),
               juce::Justification::centredLeft);
    // Every setting away from its default, so the picture says what made it.
    const auto changed = report_.changedSettings();
    g.setFont(font(14.0f));
    g.drawText("settings: " + (changed.isEmpty() ? juce::String("all at their defaults") : changed),
               juce::Rectangle<float>(left, 78.0f, right - left, 22.0f), juce::Justification::centredLeft);

    // Panels and their horizontal grids.
    for (const auto& area : {grArea, levelArea})
    {
        g.setColour(panel);
        g.fillRoundedRectangle(area.expanded(1.0f), 4.0f);
    }
    g.setFont(font(14.0f));
    const float grStep = grStepFor(grSpan);
    // Lines run downward from 0 dB at the top edge. The 0.01 slack lets the line at the full span
    // still be drawn despite rounding from repeated additions.
    for (float dB = 0.0f; dB <= grSpan + 0.01f; dB += grStep)
    {
        const float y = grArea.getY() + grArea.getHeight() * dB / grSpan;
        g.setColour(grid);
        g.drawHorizontalLine(static_cast<int>(y), grArea.getX(), grArea.getRight());
        g.setColour(label);
        g.drawText(dB == 0.0f ? juce::String("0 dB") : "-" + juce::String(static_cast<int>(dB)) + " dB",
                   juce::Rectangle<float>(0.0f, y - 9.0f, left - 10.0f, 18.0f),
                   juce::Justification::centredRight);
    }
    // The level grid runs every 12 dB from 0 dBFS at the top down to the -60 floor at the bottom.
    for (float dB = 0.0f; dB >= levelFloorDb - 0.01f; dB -= 12.0f)
    {
        const float y = levelArea.getY() + levelArea.getHeight() * dB / levelFloorDb;
        g.setColour(grid);
        g.drawHorizontalLine(static_cast<int>(y), levelArea.getX(), levelArea.getRight());
        g.setColour(label);
        g.drawText(juce::String(static_cast<int>(dB)) + " dBFS",
                   juce::Rectangle<float>(0.0f, y - 9.0f, left - 10.0f, 18.0f),
                   juce::Justification::centredRight);
    }

    // Time grid across both panels, labels below the lower one.
    const double step = timeStepFor(seconds);
    // The same slack keeps the last line, e.g. at 10 s for a 10 s render with 1 s steps, which
    // lands on the right edge.
    for (double t = 0.0; t <= seconds + 1.0e-9; t += step)
    {
        const float x = left + static_cast<float>(t / seconds) * (right - left);
        g.setColour(grid);
        g.drawVerticalLine(static_cast<int>(x), grArea.getY(), grArea.getBottom());
        g.drawVerticalLine(static_cast<int>(x), levelArea.getY(), levelArea.getBottom());
        g.setColour(label);
        g.drawText(timeLabel(t, step, seconds),
                   juce::Rectangle<float>(x - 40.0f, levelArea.getBottom() + 8.0f, 80.0f, 18.0f),
                   juce::Justification::centred);
    }

    // Panel captions and the legend.
    g.setFont(font(15.0f, true));
    g.setColour(title);
    g.drawText("Gain reduction", juce::Rectangle<float>(left, grArea.getY() - 24.0f, 300.0f, 20.0f),
               juce::Justification::bottomLeft);
    g.drawText("Peak level", juce::Rectangle<float>(left, levelArea.getY() - 24.0f, 300.0f, 20.0f),
               juce::Justification::bottomLeft);
    g.setFont(font(14.0f));
    // The legend entries start 250 px in from the right edge, 120 px apart, just above the level
    // panel.
    float legendX = right - 250.0f;
    for (const auto& [name, colour] : {std::pair<const char*, juce::Colour>{"input", inputColour},
                                       std::pair<const char*, juce::Colour>{"output", outputColour}})
    {
        g.setColour(colour);
        g.fillRoundedRectangle(legendX, levelArea.getY() - 19.0f, 22.0f, 10.0f, 2.0f);
        g.setColour(label);
        g.drawText(name, juce::Rectangle<float>(legendX + 30.0f, levelArea.getY() - 26.0f, 90.0f, 22.0f),
                   juce::Justification::centredLeft);
        legendX += 120.0f;
    }

    // Curves: one point per pixel column.
    auto grY = [&](float db) { return grArea.getY() + grArea.getHeight() * std::min(-db, grSpan) / grSpan; };
    auto levelY = [&](float db)
    { return levelArea.getY() + levelArea.getHeight() * std::clamp(db, levelFloorDb, 0.0f) / levelFloorDb; };
    // Places one point per column at its pixel centre. A closed path starts and ends on baseY and
    // reaches the right edge, so a fill covers the area between the curve and that baseline. An
    // open path starts at the first column's height, and its baseY is ignored.
    auto curve = [&](auto yOf, float baseY, bool closed)
    {
        juce::Path p;
        p.startNewSubPath(left, closed ? baseY : yOf(0));
        for (int c = 0; c < numColumns; ++c)
            p.lineTo(left + static_cast<float>(c) + 0.5f, yOf(c));
        if (closed)
        {
            p.lineTo(right, baseY);
            p.closeSubPath();
        }
        return p;
    };

    {
        juce::Graphics::ScopedSaveState clip(g);
        // Keeps the fills and strokes inside the panel; the saved state restores the full clip
        // region when the block ends.
        g.reduceClipRegion(grArea.toNearestInt());
        auto y = [&](int c) { return grY(cols[static_cast<size_t>(c)].grDb); };
        g.setGradientFill(juce::ColourGradient(grColour.withAlpha(0.55f), 0.0f, grArea.getY(),
                                               grColour.withAlpha(0.15f), 0.0f, grArea.getBottom(), false));
        // The fill hangs from the panel's top edge, which is 0 dB, down to the curve, because
        // reduction is drawn downward.
        g.fillPath(curve(y, grArea.getY(), true));
        g.setColour(grColour);
        g.strokePath(curve(y, 0.0f, false), juce::PathStrokeType(1.6f, juce::PathStrokeType::curved));
    }
    {
        juce::Graphics::ScopedSaveState clip(g);
        g.reduceClipRegion(levelArea.toNearestInt());
        auto in = [&](int c) { return levelY(cols[static_cast<size_t>(c)].inDb); };
        auto out = [&](int c) { return levelY(cols[static_cast<size_t>(c)].outDb); };
        // The input as a grey body, the output as a bright line over it: where the line runs below
        // the body's edge, the compressor took level away.
        g.setColour(inputColour.withAlpha(0.5f));
        g.fillPath(curve(in, levelArea.getBottom(), true));
        g.setColour(outputColour.withAlpha(0.10f));
        // A faint output body over the input one, before both are outlined.
        g.fillPath(curve(out, levelArea.getBottom(), true));
        g.setColour(inputColour.withAlpha(0.8f));
        g.strokePath(curve(in, 0.0f, false), juce::PathStrokeType(0.8f));
        g.setColour(outputColour);
        g.strokePath(curve(out, 0.0f, false), juce::PathStrokeType(1.6f, juce::PathStrokeType::curved));
        // Where the file clipped: the processor's output reached full scale there.
        if (report_.clippedSamples > 0)
        {
            g.setColour(clipColour);
            for (int c = 0; c < numColumns; ++c)
                if (cols[static_cast<size_t>(c)].outDb >= -0.001f)
                    g.fillRect(left + static_cast<float>(c), levelArea.getY(), 1.0f, 10.0f);
        }
    }
    return image;
}

bool GainReductionPlot::writePng(const juce::File& file) const
{
    const auto image = draw();
    juce::FileOutputStream stream(file);
    if (!stream.openedOk())
        return false;
    // FileOutputStream opens an existing file at its end, so the position is reset and the file
    // truncated so that no old bytes remain after the new PNG.
    stream.setPosition(0);
    stream.truncate();
    juce::PNGImageFormat png;
    if (!png.writeImageToStream(image, stream))
        return false;
    stream.flush();
    // False when the file cannot be opened, the encoding fails, or the flush reports an error.
    return stream.getStatus().wasOk();
}

} // namespace korvane
