// What the processor and its open editors cost in resident memory, as the kernel counts it
// (/proc/self/status): the peak while the first processor is created and prepared, what each
// further processor adds, the peak and the lasting cost of opening the first editor and painting
// it once as a window of the given display scale does (its picture included), and what each
// further editor adds, each open on a processor of its own (several instances in one host).
//
//   korvane_editor_memory [--scale 1|2] [--instances N]
//
// One scale per run: the skin images a scale needs are decoded and resampled once per process.
#include "editor/SkinEditor.h"
#include "processor/KorvaneProcessor.h"

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A field of /proc/self/status in MB.
double statusMb(const char* field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::stod(line.substr(std::strlen(field) + 1)) / 1024.0;
    return 0.0;
}

double residentMb()
{
    return statusMb("VmRSS");
}

double peakMb()
{
    return statusMb("VmHWM");
}

// Starts a new peak from what is resident now.
void resetPeak()
{
    std::ofstream("/proc/self/clear_refs") << "5";
}

std::unique_ptr<korvane::KorvaneProcessor> preparedProcessor()
{
    auto processor = std::make_unique<korvane::KorvaneProcessor>();
    processor->setRateAndBufferSizeDetails(48000.0, 512);
    processor->prepareToPlay(48000.0, 512);
    return processor;
}

// Opens an editor as a host does and paints it whole, as its window does when it appears, over a
// few frames. The picture the window paints into counts in the peak only: a window's peer lets it
// go a few seconds after its last repaint, and an editor at rest repaints nothing.
std::unique_ptr<korvane::SkinEditor> openAndPaint(korvane::KorvaneProcessor& processor, float scale)
{
    auto editor = std::make_unique<korvane::SkinEditor>(processor);
    editor->setVisible(true);
    juce::Image window(juce::Image::ARGB, juce::roundToInt(static_cast<float>(editor->getWidth()) * scale),
                       juce::roundToInt(static_cast<float>(editor->getHeight()) * scale), true);
    double clock = 1.0;
    for (int frame = 0; frame < 3; ++frame, clock += 1.0 / 60.0)
    {
        editor->advanceFrame(clock, clock);
        juce::Graphics g(window);
        g.addTransform(juce::AffineTransform::scale(scale));
        editor->paintEntireComponent(g, false);
    }
    return editor;
}

} // namespace

int main(int argc, char** argv)
{
    float scale = 1.0f;
    int instances = 4;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        if (std::strcmp(argv[i], "--scale") == 0)
            scale = static_cast<float>(std::atof(argv[i + 1]));
        else if (std::strcmp(argv[i], "--instances") == 0)
            instances = std::max(2, std::atoi(argv[i + 1]));
    }

    const juce::ScopedJuceInitialiser_GUI framework;
    const double started = residentMb();

    std::vector<std::unique_ptr<korvane::KorvaneProcessor>> processors;
    processors.push_back(preparedProcessor());
    const double firstProcessorPeak = peakMb();
    const double oneProcessor = residentMb();
    for (int i = 1; i < instances; ++i)
        processors.push_back(preparedProcessor());
    const double perProcessor = (residentMb() - oneProcessor) / (instances - 1);

    resetPeak();
    const double beforeEditor = residentMb();
    std::vector<std::unique_ptr<korvane::SkinEditor>> editors;
    editors.push_back(openAndPaint(*processors[0], scale));
    const double firstEditorPeak = peakMb() - beforeEditor;
    const double firstEditor = residentMb() - beforeEditor;
    const double oneEditor = residentMb();
    for (int i = 1; i < instances; ++i)
        editors.push_back(openAndPaint(*processors[static_cast<size_t>(i)], scale));
    const double perEditor = (residentMb() - oneEditor) / (instances - 1);

    std::printf("resident memory, MB (display scale %g, %d instances)\n", static_cast<double>(scale),
                instances);
    std::printf("  framework started                      %6.1f\n", started);
    std::printf("  peak with the first processor          %6.1f\n", firstProcessorPeak);
    std::printf("  each further processor adds            %6.2f\n", perProcessor);
    std::printf("  the first open editor adds, at peak    %6.1f\n", firstEditorPeak);
    std::printf("  the first open editor adds, lasting    %6.1f\n", firstEditor);
    std::printf("  each further open editor adds          %6.2f\n", perEditor);
    editors.clear();
    return 0;
}
