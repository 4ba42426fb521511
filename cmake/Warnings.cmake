# Warnings for our own targets only; JUCE's code is not ours to fix.
option(KORVANE_WERROR "Treat warnings in our own code as errors" OFF)

function(korvane_set_warnings target)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
    if(KORVANE_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# The engine detects NaN and Inf by design: refuse any flag that assumes finite maths.
foreach(flagVar CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_RELEASE CMAKE_CXX_FLAGS_RELWITHDEBINFO)
    if("${${flagVar}}" MATCHES "fast-math|finite-math-only")
        message(FATAL_ERROR "${flagVar} contains a fast-math flag; the engine relies on IEEE NaN/Inf semantics")
    endif()
endforeach()
