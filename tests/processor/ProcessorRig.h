#pragma once

#include "processor/KorvaneProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace korvane::test
{

// A processor prepared as a host would, with helpers to set parameters in their own units and to
// run whole signals through it in blocks.
struct ProcessorRig
{
    explicit ProcessorRig(double sampleRate = 48000.0, int maxBlock = 512, int channels = 2)
    {
        if (channels == 1)
        {
            auto layout = processor.getBusesLayout();
            layout.inputBuses.getReference(0) = juce::AudioChannelSet::mono();
            layout.outputBuses.getReference(0) = juce::AudioChannelSet::mono();
            processor.setBusesLayout(layout);
        }
        processor.setRateAndBufferSizeDetails(sampleRate, maxBlock);
        processor.prepareToPlay(sampleRate, maxBlock);
    }

    void set(const char* id, float value)
    {
        auto* p = processor.parameters.getParameter(id);
        p->setValueNotifyingHost(p->convertTo0to1(value));
    }
    float get(const char* id) const { return processor.parameters.getRawParameterValue(id)->load(); }

    // Runs the stereo signal (left, right) in place in blocks; before each block, hook(start) may
    // change parameters.
    void run(std::vector<float>& left, std::vector<float>& right, int blockSize, bool bypassed = false,
             const std::function<void(int)>& hook = {})
    {
        juce::MidiBuffer midi;
        const int total = static_cast<int>(left.size());
        for (int start = 0; start < total; start += blockSize)
        {
            if (hook)
                hook(start);
            const int n = std::min(blockSize, total - start);
            float* channels[2] = {left.data() + start, right.data() + start};
            juce::AudioBuffer<float> buffer(channels, right.empty() ? 1 : 2, n);
            if (bypassed)
                processor.processBlockBypassed(buffer, midi);
            else
                processor.processBlock(buffer, midi);
        }
    }

    KorvaneProcessor processor;
};

} // namespace korvane::test
