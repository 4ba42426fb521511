/*
 * Scales two sample vectors into a float buffer, has the framework's WAV writer encode a 24-bit
 * stereo file in memory, then writes those bytes to the target in one go. The OutputFile is
 * committed only once that write and its flush show no failure. A RenderError on the way is
 * printed with the tool's name and turns into a false return.
 */
#include "tools/signals/StereoWav.h"

#include "tools/render/OutputFile.h"
#include "tools/render/RenderError.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cstdio>
#include <memory>

namespace korvane
{

bool writeStereoWav24(const char* toolName, const char* path, const std::vector<double>& left,
                      const std::vector<double>& right, double gain, double sampleRate)
{
    // The length comes from left alone, so right must hold at least as many samples.
    juce::AudioBuffer<float> buffer(2, static_cast<int>(left.size()));
    for (int i = 0; i < buffer.getNumSamples(); ++i)
    {
        buffer.setSample(0, i, static_cast<float>(left[static_cast<size_t>(i)] * gain));
        buffer.setSample(1, i, static_cast<float>(right[static_cast<size_t>(i)] * gain));
    }

    try
    {
        OutputFile out(juce::String::fromUTF8(path));

        // The WAV is made in memory, so that writing it to the file is one write whose failure (a
        // full disk) shows; the framework's writer finishes its header unchecked.
        juce::MemoryBlock wavBytes;
        {
            // The inner scope makes the writer's destructor, which completes the WAV header, run
            // before wavBytes is read below.
            juce::WavAudioFormat wav;
            auto stream = std::make_unique<juce::MemoryOutputStream>(wavBytes, false);
            std::unique_ptr<juce::AudioFormatWriter> writer(
                wav.createWriterFor(stream.get(), sampleRate, 2, 24, {}, 0));
            if (writer == nullptr)
                throw RenderError(
                    ("cannot write a WAV at " + juce::String(sampleRate, 0) + " Hz").toStdString());
            // Released only once the writer exists: if creation fails, the unique_ptr still frees
            // the stream.
            stream.release(); // the writer owns it now
            if (!writer->writeFromAudioSampleBuffer(buffer, 0, buffer.getNumSamples()))
                throw RenderError("cannot make the WAV data");
        }

        juce::FileOutputStream file(out.file());
        // Seeking to 0 and truncating drop any old content, because the stream opens an existing
        // file at its end; the chain stops at the first step that fails.
        const bool written = file.openedOk() && file.setPosition(0) && file.truncate().wasOk() &&
                             file.write(wavBytes.getData(), wavBytes.getSize());
        file.flush();
        if (!written || file.getStatus().failed())
            throw RenderError("writing " + out.name().toStdString() + " failed" +
                              (file.getStatus().failed()
                                   ? ": " + file.getStatus().getErrorMessage().toStdString()
                                   : std::string()) +
                              " (is the disk full?)");
        out.commit();
        return true;
    }
    catch (const RenderError& e)
    {
        std::fprintf(stderr, "%s: %s\n", toolName, e.what());
        return false;
    }
}

} // namespace korvane
