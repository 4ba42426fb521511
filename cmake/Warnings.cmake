# Warnings for our own targets only; JUCE's code is not ours to fix.
option(KORVANE_WERROR "Treat warnings in our own code as errors" OFF)

set(KORVANE_WARNING_FLAGS -Wall -Wextra -Wshadow -Wconversion -Wno-sign-conversion)
if(KORVANE_WERROR)
    list(APPEND KORVANE_WARNING_FLAGS -Werror)
endif()

function(korvane_set_warnings target)
    target_compile_options(${target} PRIVATE ${KORVANE_WARNING_FLAGS})
endfunction()

# For our sources inside a target that also compiles JUCE's module code (the plug-in's shared code,
# the hosting test): the flags go on the files, not the target.
function(korvane_set_source_warnings)
    set_property(SOURCE ${ARGN} APPEND PROPERTY COMPILE_OPTIONS ${KORVANE_WARNING_FLAGS})
endfunction()

# The engine detects NaN and Inf by design: refuse any flag that assumes finite maths.
foreach(flagVar CMAKE_CXX_FLAGS CMAKE_CXX_FLAGS_RELEASE CMAKE_CXX_FLAGS_RELWITHDEBINFO)
    if("${${flagVar}}" MATCHES "fast-math|finite-math-only")
        message(FATAL_ERROR "${flagVar} contains a fast-math flag; the engine relies on IEEE NaN/Inf semantics")
    endif()
endforeach()
