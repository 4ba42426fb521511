#pragma once

#include <stdexcept>
#include <string>

namespace korvane
{

// A failure the user can act on: printed as one line, then the program exits with exitCode.
struct RenderError : std::runtime_error
{
    static constexpr int usage = 2;   // the command line itself is wrong
    static constexpr int failure = 1; // a file, preset or value could not be used

    explicit RenderError(const std::string& message, int code = failure)
        : std::runtime_error(message), exitCode(code)
    {
    }

    int exitCode;
};

} // namespace korvane
