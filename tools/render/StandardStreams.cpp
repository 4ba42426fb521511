#include "tools/render/StandardStreams.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace korvane
{

namespace
{
bool closedAtStart[3] = {false, false, false};
}

void StandardStreams::claim() noexcept
{
    // In order, so that open() returns the lowest free number: the one being filled.
    for (int fd = 0; fd < 3; ++fd)
    {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        closedAtStart[fd] = true;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened >= 0 && opened != fd)
        {
            ::dup2(opened, fd);
            ::close(opened);
        }
    }
}

bool StandardStreams::wasClosed(int fd) noexcept
{
    return fd >= 0 && fd < 3 && closedAtStart[fd];
}

} // namespace korvane
