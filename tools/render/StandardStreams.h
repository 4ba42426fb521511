#pragma once

namespace korvane
{

// A program started with stdin, stdout or stderr closed (`<&-`, `>&-`) would hand the free number
// to the first descriptor it opens: the framework's message socket, an output file. Reading "stdin"
// or writing "stdout" would then hang on that socket or corrupt that file. claim() runs first in
// main and puts /dev/null on each closed one, remembering which were closed, so the tool can
// refuse "-" and a report it cannot deliver instead.
class StandardStreams
{
  public:
    static void claim() noexcept;
    // True when descriptor fd (0, 1 or 2) was closed when the program started.
    static bool wasClosed(int fd) noexcept;
};

} // namespace korvane
