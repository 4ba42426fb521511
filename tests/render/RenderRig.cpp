/*
 * Runs the renderer as a child process inside a scratch folder owned by one rig, and moves test
 * audio in and out of that folder. start spawns the program with stdin, stdout and stderr
 * redirected as a Streams value asks, and finish waits for it, optionally up to a deadline, then
 * collects the exit code, stderr and any captured stdout; run is the two back to back. Between
 * start and finish, feedFifo and feedPipe push bytes into a running child under a deadline, and
 * drainFifo reads bytes back from a FIFO. write and read go through JUCE's formats for float
 * audio, writeInts and readInts through libsndfile for exact integer samples, and noise makes
 * repeatable test signals from a seed.
 */
#include "RenderRig.h"

#include <sndfile.h>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// The parent's environment, passed unchanged to every child.
extern char** environ;

namespace korvane::test
{

// getNonexistentChildFile also adds a suffix when the name is taken, so two rigs in one process
// get separate folders.
RenderRig::RenderRig()
{
    // Unique per process as well: ctest runs test cases in parallel processes.
    folder = juce::File::getSpecialLocation(juce::File::tempDirectory)
                 .getNonexistentChildFile("korvane-render-test-" + juce::String(getpid()), "", false);
    folder.createDirectory();
}

RenderRig::~RenderRig()
{
    // Removes every input, output and FIFO the tests made in the folder.
    folder.deleteRecursively();
}

RenderRig::Result RenderRig::run(const std::vector<std::string>& args, const Streams& streams) const
{
    // Blocks until the child exits, under finish's default deadline; tests that must feed the
    // child call start and finish themselves.
    return finish(start(args, streams));
}

RenderRig::Started RenderRig::start(const std::vector<std::string>& args, const Streams& streams) const
{
    // Stdin defaults to /dev/null, so a child that reads it meets end of file at once instead of
    // waiting on the test's own stdin.
    const std::string inPath =
        streams.stdinFrom.isEmpty() ? std::string("/dev/null") : path(streams.stdinFrom);
    // Without a named stdout the child writes to a hidden .stdout, which finish reads back into
    // Result::out.
    const std::string outPath = folder.getChildFile(streams.stdoutTo.isEmpty() ? ".stdout" : streams.stdoutTo)
                                    .getFullPathName()
                                    .toStdString();
    // stderr always goes to the same .stderr, so only one child may sit between start and finish
    // at a time: a second would truncate the first one's.
    const std::string errPath = folder.getChildFile(".stderr").getFullPathName().toStdString();
    std::vector<std::string> argv{streams.program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    // Pointers into argv's strings, which outlive the posix_spawn call; the list ends with the
    // null that exec requires.
    for (auto& a : argv)
        pointers.push_back(a.data());
    pointers.push_back(nullptr);

    // Inside the scratch folder, so relative names in the arguments land there. stderr is a file:
    // the progress bar must stay silent.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Stdin in order of precedence: a given descriptor, descriptor 0 closed, or the file chosen
    // above.
    if (streams.stdinDescriptor >= 0)
        posix_spawn_file_actions_adddup2(&actions, streams.stdinDescriptor, 0);
    else if (streams.closeStdin)
        posix_spawn_file_actions_addclose(&actions, 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    if (streams.closeStdout)
        posix_spawn_file_actions_addclose(&actions, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // File actions run in the order added, so the opens above happen before this change of
    // directory and rely on full paths.
    posix_spawn_file_actions_addchdir_np(&actions, folder.getFullPathName().toRawUTF8());

    // What the child inherits and this process must not keep: an ignored SIGHUP, a file size limit
    // (with SIGXFSZ ignored, so a write past it fails as on a full disk instead of killing).
    struct sigaction hangup
    {
    }, fileSize{}, ignore{};
    // Ignored signals and resource limits carry over into the spawned program, so they are set in
    // this process only around posix_spawn and put back right after it.
    ignore.sa_handler = SIG_IGN;
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    if (streams.ignoreHangup)
        ::sigaction(SIGHUP, &ignore, &hangup);
    if (streams.fileSizeLimit > 0)
    {
        ::sigaction(SIGXFSZ, &ignore, &fileSize);
        rlimit lower = limit;
        lower.rlim_cur = static_cast<rlim_t>(streams.fileSizeLimit);
        ::setrlimit(RLIMIT_FSIZE, &lower);
    }
    // A copy of streams travels with the pid, so finish knows where stdout went.
    Started started{-1, streams};
    const int spawned =
        posix_spawn(&started.pid, argv[0].c_str(), &actions, nullptr, pointers.data(), environ);
    if (streams.fileSizeLimit > 0)
    {
        ::setrlimit(RLIMIT_FSIZE, &limit);
        ::sigaction(SIGXFSZ, &fileSize, nullptr);
    }
    if (streams.ignoreHangup)
        ::sigaction(SIGHUP, &hangup, nullptr);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
    {
        // With the pid at -1, finish returns a default Result at once.
        ADD_FAILURE() << "cannot start " << argv[0];
        started.pid = -1;
    }
    return started;
}

RenderRig::Result RenderRig::finish(const Started& started, double deadlineSeconds) const
{
    Result r;
    if (started.pid < 0)
        return r;
    // A deadline of zero or less makes waitpid block; a positive one polls every 5 ms until it
    // passes.
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + deadlineSeconds * 1000.0;
    int status = 0;
    for (;;)
    {
        const pid_t done = waitpid(started.pid, &status, deadlineSeconds > 0.0 ? WNOHANG : 0);
        if (done == started.pid || (done < 0 && errno != EINTR))
            break;
        if (done == 0 && juce::Time::getMillisecondCounterHiRes() > deadline)
        {
            // SIGKILL cannot be caught, and the blocking waitpid after it reaps the child so no
            // zombie is left behind.
            kill(started.pid, SIGKILL);
            waitpid(started.pid, &status, 0);
            ADD_FAILURE() << "still running after " << deadlineSeconds << " s; killed";
            break;
        }
        if (done == 0)
            usleep(5000);
    }
    const std::string outPath =
        folder.getChildFile(started.streams.stdoutTo.isEmpty() ? ".stdout" : started.streams.stdoutTo)
            .getFullPathName()
            .toStdString();
    const std::string errPath = folder.getChildFile(".stderr").getFullPathName().toStdString();
    // Death by a signal is reported shell style as 128 plus the signal, so SIGKILL gives 137.
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.err = juce::File(errPath).loadFileAsString().toStdString();
    // A named stdout stays in the folder for the test to read; the default .stdout is read and
    // then deleted.
    if (started.streams.stdoutTo.isEmpty())
    {
        r.out = juce::File(outPath).loadFileAsString().toStdString();
        juce::File(outPath).deleteFile();
    }
    juce::File(errPath).deleteFile();
    return r;
}

bool RenderRig::feedFifo(const juce::String& fifoName, const juce::MemoryBlock& bytes, const Started& reader,
                         double deadlineSeconds) const
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + deadlineSeconds * 1000.0;
    // Opening for writing without blocking succeeds only once the reader has it open.
    int fd = -1;
    // With O_NONBLOCK, opening a FIFO for writing fails with ENXIO until a reader has it open.
    while ((fd = ::open(path(fifoName).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0)
    {
        const int error = errno;
        siginfo_t info{};
        // WNOWAIT leaves an exited child for finish to reap; si_pid stays 0 while the child still
        // runs.
        const bool exited =
            waitid(P_PID, static_cast<id_t>(reader.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
            info.si_pid != 0;
        // Any other error, a reader that exited without opening, or the deadline ends the wait
        // with false.
        if (error != ENXIO || exited || juce::Time::getMillisecondCounterHiRes() > deadline)
            return false;
        usleep(2000);
    }
    // Only the time left goes to feedPipe, so opening and writing share one deadline.
    const double left = (deadline - juce::Time::getMillisecondCounterHiRes()) / 1000.0;
    const bool fed = feedPipe(fd, bytes.getData(), bytes.getSize(), left);
    ::close(fd);
    return fed;
}

bool RenderRig::feedPipe(int fd, const void* bytes, size_t size, double deadlineSeconds)
{
    // A reader that went away must fail the write, not kill the test program.
    static const bool pipeSignalIgnored = std::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    (void)pipeSignalIgnored;
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + deadlineSeconds * 1000.0;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    const auto* data = static_cast<const char*>(bytes);
    for (size_t done = 0; done < size;)
    {
        const double left = deadline - juce::Time::getMillisecondCounterHiRes();
        if (left <= 0.0)
            return false;
        pollfd p{fd, POLLOUT, 0};
        if (::poll(&p, 1, static_cast<int>(std::min(left, 100.0))) <= 0)
            continue;
        // A write can be partial; done advances by what went in, and the next pass asks for the
        // rest.
        const auto n = ::write(fd, data + done, size - done);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        // Other errors, such as EPIPE once the reader has closed, end the feed with false.
        if (n < 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

juce::MemoryBlock RenderRig::drainFifo(const juce::String& fifoName, double deadlineSeconds) const
{
    const auto deadline = juce::Time::getMillisecondCounterHiRes() + deadlineSeconds * 1000.0;
    juce::MemoryBlock got;
    // O_RDONLY with O_NONBLOCK opens at once even before any writer exists.
    const int fd = ::open(path(fifoName).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return got;
    // Until a writer has come and gone: no data and no writer reads as the end only after one came.
    bool writerSeen = false;
    char buffer[1 << 16];
    while (juce::Time::getMillisecondCounterHiRes() < deadline)
    {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) < 0 && errno != EINTR)
            break;
        // A read of 0 means no writer is attached: before any data that means wait, after data it
        // means the writer has finished.
        const auto n = ::read(fd, buffer, sizeof buffer);
        if (n > 0)
        {
            writerSeen = true;
            got.append(buffer, static_cast<size_t>(n));
        }
        else if (n == 0 && writerSeen)
            break;
        else if (n == 0)
            usleep(2000);
    }
    ::close(fd);
    return got;
}

juce::MemoryBlock RenderRig::bytes(const juce::String& name) const
{
    juce::MemoryBlock data;
    // A missing or unreadable file gives an empty block.
    file(name).loadFileAsData(data);
    return data;
}

void RenderRig::write(const juce::String& name, const std::vector<std::vector<float>>& channels,
                      double sampleRate, int bitsPerSample) const
{
    const auto f = file(name);
    // Deleted first, because a FileOutputStream on an existing file writes after its old contents.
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
    // The writer now owns the stream, and release keeps the unique_ptr from deleting it a second
    // time; the writer's destructor at the end of the function finishes the file.
    stream.release();
    std::vector<const float*> pointers;
    for (const auto& c : channels)
        pointers.push_back(c.data());
    // channels[0] sets the length, so every channel must hold at least that many samples.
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
    // The whole file is read in one call, with lengthInSamples narrowed to int.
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
    // Interleaved frame by frame from left-justified ints as libsndfile takes them; channels[0]
    // sets the frame count.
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
    // Sized from the header's frame count; only the frames actually read are copied out.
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
    // The state depends only on the seed, so the same seed always gives the same samples.
    unsigned state = seed * 2654435761u + 1u;
    for (auto& v : x)
    {
        state = state * 1664525u + 1013904223u;
        // The top 24 bits of the state, divided by 8388608 (2^23), span [0, 2); subtracting 1 puts
        // each sample in [-1, 1) before scaling by amplitude.
        v = static_cast<float>(amplitude * (static_cast<double>(state >> 8) / 8388608.0 - 1.0));
    }
    return x;
}

} // namespace korvane::test
