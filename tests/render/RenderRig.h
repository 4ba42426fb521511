#pragma once

#include <juce_audio_formats/juce_audio_formats.h>

#include <sys/types.h>

#include <string>
#include <vector>

namespace korvane::test
{

// Names in the scratch folder to connect to a run's stdin and stdout (by default stdin is empty and
// stdout is kept as text in Result::out), and the program to run, and how it is started.
struct RunStreams
{
    juce::String stdinFrom, stdoutTo;
    const char* program = KORVANE_RENDER_BINARY;
    int stdinDescriptor = -1;                     // one of the test's (a pipe's end) instead of stdinFrom
    bool closeStdin = false, closeStdout = false; // started as with `<&-` or `>&-`
    bool ignoreHangup = false;                    // SIGHUP inherited as ignored, as under nohup
    long fileSizeLimit = 0;                       // bytes a file may grow to, as on a disk that fills up
};

// Runs the built korvane-render as a user would, in a scratch folder that is removed afterwards,
// and reads and writes the audio files around it.
class RenderRig
{
  public:
    struct Result
    {
        int exitCode = -1;
        std::string out, err;
        juce::var json() const { return juce::JSON::parse(juce::String(out)); }
    };

    struct Audio
    {
        std::vector<std::vector<float>> channels;
        double sampleRate = 0.0;
        int bitsPerSample = 0;
        bool floatData = false;
        juce::String formatName;
        int length() const { return channels.empty() ? 0 : static_cast<int>(channels[0].size()); }
    };

    RenderRig();
    ~RenderRig();

    using Streams = RunStreams;

    Result run(const std::vector<std::string>& args, const Streams& streams = {}) const;

    // The same in two steps, for a test that talks to the program while it runs. finish() waits at
    // most deadlineSeconds (0: for ever); a program still running then is killed and the test fails.
    struct Started
    {
        pid_t pid = -1;
        Streams streams;
    };
    Started start(const std::vector<std::string>& args, const Streams& streams = {}) const;
    Result finish(const Started& started, double deadlineSeconds = 0.0) const;
    // Writes bytes into a pipe or FIFO that the program reads, giving up at the deadline (so a
    // program that never opens or reads it fails the test instead of hanging it). A FIFO is named
    // in the scratch folder; fd is an open pipe end otherwise.
    bool feedFifo(const juce::String& fifoName, const juce::MemoryBlock& bytes, const Started& reader,
                  double deadlineSeconds) const;
    static bool feedPipe(int fd, const void* bytes, size_t size, double deadlineSeconds);
    // Reads a FIFO that the program writes, to its end or the deadline.
    juce::MemoryBlock drainFifo(const juce::String& fifoName, double deadlineSeconds) const;

    // A file's bytes, to compare two renders exactly.
    juce::MemoryBlock bytes(const juce::String& name) const;
    juce::File file(const juce::String& name) const { return folder.getChildFile(name); }
    std::string path(const juce::String& name) const { return file(name).getFullPathName().toStdString(); }
    const juce::File& scratch() const { return folder; }

    // Format by extension (.wav, .aif, .flac); 32 bits in WAV are float.
    void write(const juce::String& name, const std::vector<std::vector<float>>& channels,
               double sampleRate = 48000.0, int bitsPerSample = 32) const;
    Audio read(const juce::String& name) const;

    // Exact integer files through libsndfile: samples left-justified in 32 bits, as libsndfile
    // hands them over, in a format given by its SF_FORMAT_* code.
    using Ints = std::vector<std::vector<int>>;
    void writeInts(const juce::String& name, const Ints& channels, int sndfileFormat,
                   double sampleRate = 48000.0) const;
    struct IntAudio
    {
        Ints channels;
        int sndfileFormat = 0;
        double sampleRate = 0.0;
    };
    IntAudio readInts(const juce::String& name) const;

  private:
    juce::File folder;
};

// Deterministic white noise in [-amplitude, amplitude).
std::vector<float> noise(int numSamples, double amplitude, unsigned seed = 1);

} // namespace korvane::test
