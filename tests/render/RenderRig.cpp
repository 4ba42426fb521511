#include "RenderRig.h"

#include <sndfile.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

extern char** environ;

namespace korvane::test
{

RenderRig::RenderRig()
{
    // Unique per process as well: ctest runs test cases in parallel processes.
    folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                 .getNonexistentChildFile("korvane-render-test-" + juce::String(getpid()), "", false);
    folder.createDirectory();
}

RenderRig::~RenderRig()
{
    folder.deleteRecursively();
}

RenderRig::Result RenderRig::run(const std::vector<std::string>& args, const Streams& streams) const
{
    const std::string inPath =
        streams.stdinFrom.isEmpty() ? std::string("/dev/null") : path(streams.stdinFrom);
    const std::string outPath = folder.getChildFile(streams.stdoutTo.isEmpty() ? ".stdout" : streams.stdoutTo)
                                    .getFullPathName()
                                    .toStdString();
    const std::string errPath = folder.getChildFile(".stderr").getFullPathName().toStdString();
    std::vector<std::string> argv{streams.program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& a : argv)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);

    // Inside the scratch folder, so relative names in the arguments land there. stderr is a file:
    // the progress bar must stay silent.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addchdir_np(&actions, folder.getFullPathName().toRawUTF8());
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    posix_spawn_file_actions_destroy(&actions);

    Result r;
    if (spawned != 0)
    {
        ADD_FAILURE() << "cannot start " << argv[0];
        return r;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = juce::File(errPath).loadFileAsString().toStdString();
    if (streams.stdoutTo.isEmpty())
    {
        r.out = juce::File(outPath).loadFileAsString().toStdString();
        juce::File(outPath).deleteFile();
    }
    juce::File(errPath).deleteFile();
    return r;
}

void RenderRig::write(const juce::String& name, const std::vector<std::vector<float>>& channels,
                      double sampleRate, int bitsPerSample) const
{
    const auto f = file(name);
    f.deleteFile();
    std::unique_ptr<juce::AudioFormat> format;
    if (name.endsWithIgnoreCase(".flac"))
        format = std::make_unique<juce::FlacAudioFormat>();
    else if (name.endsWithIgnoreCase(".aif") || name.endsWithIgnoreCase(".aiff"))
        format = std::make_unique<juce::AiffAudioFormat>();
    else
        format = std::make_unique<juce::WavAudioFormat>();
    auto stream = std::make_unique<juce::FileOutputStream>(f);
    ASSERT_TRUE(stream->openedOk());
    std::unique_ptr<juce::AudioFormatWriter> writer(format->createWriterFor(
        stream.get(), sampleRate, static_cast<unsigned>(channels.size()), bitsPerSample, {}, 0));
    ASSERT_NE(writer, nullptr);
    stream.release();
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back(c.data());
    ASSERT_TRUE(writer->writeFromFloatArrays(pointers.data(), static_cast<int>(pointers.size()),
                                             static_cast<int>(channels[0].size())));
}

RenderRig::Audio RenderRig::read(const juce::String& name) const
{
    juce::AudioFormatManager formats;
    formats.registerBasicFormats();
    std::unique_ptr<juce::AudioFormatReader> reader(formats.createReaderFor(file(name)));
    Audio a;
    if (reader == nullptr)
    {
        ADD_FAILURE() << "cannot read " << name;
        return a;
    }
    const int n = static_cast<int>(reader->lengthInSamples);
    juce::AudioBuffer<float> buffer(static_cast<int>(reader->numChannels), n);
    reader->read(&buffer, 0, n, 0, true, true);
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        a.channels.emplace_back(buffer.getReadPointer(ch), buffer.getReadPointer(ch) + n);
    a.sampleRate = reader->sampleRate;
    a.bitsPerSample = static_cast<int>(reader->bitsPerSample);
    a.floatData = reader->usesFloatingPointData;
    a.formatName = reader->getFormatName();
    return a;
}

void RenderRig::writeInts(const juce::String& name, const Ints& channels, int sndfileFormat,
                          double sampleRate) const
{
    SF_INFO info{};
    info.samplerate = static_cast<int>(sampleRate);
    info.channels = static_cast<int>(channels.size());
    info.format = sndfileFormat;
    SNDFILE* f = sf_open(path(name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<int> interleaved;
    for (size_t i = 0; i < channels[0].size(); ++i)
        for (const auto& c : channels)
            interleaved.push_back(c[i]);
    EXPECT_EQ(sf_writef_int(f, interleaved.data(), static_cast<sf_count_t>(channels[0].size())),
              static_cast<sf_count_t>(channels[0].size()));
    sf_close(f);
}

RenderRig::IntAudio RenderRig::readInts(const juce::String& name) const
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path(name).c_str(), SFM_READ, &info);
    IntAudio a;
    if (f == nullptr)
    {
        ADD_FAILURE() << "cannot read " << name << ": " << sf_strerror(nullptr);
        return a;
    }
    a.sndfileFormat = info.format;
    a.sampleRate = info.samplerate;
    std::vector<int> interleaved(static_cast<size_t>(info.frames * info.channels));
    const auto got = sf_readf_int(f, interleaved.data(), info.frames);
    sf_close(f);
    a.channels.resize(static_cast<size_t>(info.channels));
    for (sf_count_t i = 0; i < got; ++i)
        for (int ch = 0; ch < info.channels; ++ch)
            a.channels[static_cast<size_t>(ch)].push_back(
                interleaved[static_cast<size_t>(i * info.channels + ch)]);
    return a;
}

std::vector<float> noise(int numSamples, double amplitude, unsigned seed)
{
    std::vector<float> x(static_cast<size_t>(numSamples));
    unsigned state = seed * 2654435761u + 1u;
    for (auto& v : x)
    {
        state = state * 1664525u + 1013904223u;
        v = static_cast<float>(amplitude * (static_cast<double>(state >> 8) / 8388608.0 - 1.0));
    }
    return x;
}

} // namespace korvane::test
