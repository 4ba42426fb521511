# Reuse compiled objects across clean builds when ccache is installed.
find_program(KORVANE_CCACHE ccache)
if(KORVANE_CCACHE)
    set(CMAKE_C_COMPILER_LAUNCHER "${KORVANE_CCACHE}")
    set(CMAKE_CXX_COMPILER_LAUNCHER "${KORVANE_CCACHE}")
endif()
