/*
 * Writes output through a hidden staging file. The constructor checks the destination and follows
 * its symlinks. It then creates the staging file beside the final file, or in the temporary folder
 * for stdout and streams. commit either renames the staging file over the target or copies its
 * bytes into the stream or stdout. The destructor deletes the staging file unless a rename has
 * moved it into place.
 */
#include "tools/render/OutputFile.h"

#include "tools/render/FileDescriptor.h"
#include "tools/render/RenderError.h"
#include "tools/render/StandardStreams.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace korvane
{

namespace
{

namespace fs = std::filesystem;

[[noreturn]] void fail(const juce::String& message)
{
    throw RenderError(message.toStdString());
}

juce::String quoted(const juce::String& asTyped)
{
    return "'" + asTyped + "'";
}

// The file a chain of symlinks ends at (which need not exist yet), as the kernel would resolve it.
juce::File followLinks(const juce::File& file, const juce::String& asTyped)
{
    // symlink_status does not follow links, so a path that is not itself a link is returned
    // unchanged.
    fs::path p(file.getFullPathName().toStdString());
    std::error_code error;
    if (!fs::is_symlink(fs::symlink_status(p, error)))
        return file;
    // A chain of links, or a loop, longer than 40 hops ends in the failure below.
    for (int hops = 0; hops < 40; ++hops)
    {
        if (!fs::is_symlink(fs::symlink_status(p, error)))
        {
            // Resolved physically, so ".." in a link's text means what the kernel takes it to.
            const auto folder = fs::weakly_canonical(p.parent_path(), error);
            // weakly_canonical lets the final name be missing, as for a new file; if resolving the
            // folder fails, the path is kept as it is.
            return juce::File(juce::String((error ? p : folder / p.filename()).string()));
        }
        const auto link = fs::read_symlink(p, error);
        if (error)
            break;
        // A relative link target is read from the folder that holds the link.
        p = link.is_absolute() ? link : fs::canonical(p.parent_path(), error) / link;
        if (error)
            break;
    }
    fail("cannot write " + quoted(asTyped) + ": its symbolic links do not lead to a file");
}

// An empty hidden file in folder with a name of fixed, short length, made only if the name is
// free. It takes the permissions of the file it will replace, else those of a new file.
juce::File createHidden(const juce::File& folder, const juce::File& replacing, const juce::String& asTyped)
{
    struct stat existing = {};
    // Permissions are carried over only from an existing regular file.
    const bool keepMode =
        ::stat(replacing.getFullPathName().toRawUTF8(), &existing) == 0 && S_ISREG(existing.st_mode);
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        // Random hex, padded to at least 8 digits. O_EXCL makes creation fail on a taken name,
        // which is retried up to 100 times.
        const auto name = ".korvane-" +
                          juce::String::toHexString(static_cast<juce::int64>(random())).paddedLeft('0', 8) +
                          ".part";
        const auto candidate = folder.getChildFile(name);
        const int fd =
            ::open(candidate.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0)
            fail("cannot write " + quoted(asTyped) + ": cannot create a file in " + folder.getFullPathName() +
                 ": " + systemError());
        if (keepMode)
            ::fchmod(fd, existing.st_mode & 07777);
        ::close(fd);
        return candidate;
    }
    fail("cannot write " + quoted(asTyped) + ": no free temporary name in " + folder.getFullPathName());
}

bool isStream(const juce::File& file)
{
    std::error_code error;
    const auto status = fs::status(file.getFullPathName().toStdString(), error);
    // A missing path or a stat error counts as no stream.
    return !error && fs::exists(status) && !fs::is_regular_file(status) && !fs::is_directory(status);
}

} // namespace

void OutputFile::checkDestination(const juce::File& named, const juce::String& asTyped)
{
    // Only write permission applies to a stream; a folder or link check would make no sense there.
    if (isStream(named))
    {
        if (!named.hasWriteAccess())
            fail("cannot write " + quoted(asTyped) + ": no permission to write it");
        return;
    }
    const auto file = followLinks(named, asTyped);
    if (file.isDirectory())
        fail(quoted(asTyped) + " is a folder; give a file name");
    const auto folder = file.getParentDirectory();
    if (!folder.isDirectory())
        fail("cannot write " + quoted(asTyped) + ": the folder " + folder.getFullPathName() +
             " does not exist");
    // A read-only target is refused before any rendering, not only when the finished file is moved
    // into place.
    if (file.exists() && !file.hasWriteAccess())
        fail("cannot write " + quoted(asTyped) + ": it is read-only");
    if (!folder.hasWriteAccess())
        fail("cannot write " + quoted(asTyped) + ": no permission to write in " + folder.getFullPathName());
}

OutputFile::OutputFile(const juce::String& typed, bool refuseToReplace)
    : asTyped_(typed), noClobber_(refuseToReplace)
{
    const auto temporaryFolder = juce::File::getSpecialLocation(juce::File::tempDirectory);
    if (asTyped_ == "-")
    {
        if (StandardStreams::wasClosed(STDOUT_FILENO))
            fail("OUT is - but stdout is closed");
        replaces_ = false;
        // stdout gets a staging file in the temporary folder, and its bytes are copied out at
        // commit.
        staging_ = createHidden(temporaryFolder, {}, asTyped_);
    }
    else
    {
        const auto named = juce::File::getCurrentWorkingDirectory().getChildFile(asTyped_);
        checkDestination(named, asTyped_);
        // A device or pipe, also behind a link (/dev/stdout), is opened by its name.
        replaces_ = !isStream(named);
        target_ = replaces_ ? followLinks(named, asTyped_) : named;
        staging_ =
            createHidden(replaces_ ? target_.getParentDirectory() : temporaryFolder, target_, asTyped_);
    }
    watch_.watch(staging_);
}

OutputFile::~OutputFile()
{
    // This covers both a render that failed and a commit that copied the bytes out instead of
    // renaming.
    if (!committed_)
        staging_.deleteFile();
}

juce::String OutputFile::name() const
{
    return asTyped_ == "-" ? juce::String("stdout") : quoted(asTyped_);
}

void OutputFile::commit()
{
    jassert(!committed);
    if (!replaces_)
    {
        if (asTyped_ == "-")
            copyInto(STDOUT_FILENO, "stdout");
        else
        {
            const FileDescriptor out{::open(target_.getFullPathName().toRawUTF8(), O_WRONLY | O_CLOEXEC)};
            if (out.fd < 0)
                fail("cannot write " + name() + ": " + systemError());
            copyInto(out.fd, name());
        }
        return; // the staging file goes with this object
    }

    const auto from = staging_.getFullPathName(), to = target_.getFullPathName();
    // With --no-clobber, a file that appeared during the render is not replaced either.
    const int result =
        noClobber_ ? ::renameat2(AT_FDCWD, from.toRawUTF8(), AT_FDCWD, to.toRawUTF8(), RENAME_NOREPLACE)
                   : ::rename(from.toRawUTF8(), to.toRawUTF8());
    if (result != 0)
        fail("cannot move the finished file into place as " + quoted(asTyped_) + ": " + systemError());
    committed_ = true;
}

void OutputFile::copyInto(int fd, const juce::String& where) const
{
    juce::FileInputStream in(staging_);
    if (!in.openedOk())
        fail("cannot read back the finished file: " + in.getStatus().getErrorMessage());
    std::vector<char> buffer(1 << 16);
    // Partial writes are continued from where they stopped and interrupted ones retried. A write
    // returning 0 is treated as a failure so the loop cannot spin.
    for (int got; (got = in.read(buffer.data(), static_cast<int>(buffer.size()))) > 0;)
        for (int done = 0; done < got;)
        {
            const auto n = ::write(fd, buffer.data() + done, static_cast<size_t>(got - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                fail("cannot write the audio to " + where + ": " + systemError());
            done += static_cast<int>(n);
        }
}

} // namespace korvane
