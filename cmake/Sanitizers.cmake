# Sanitizer switches for the whole build (our code and the tests).
option(KORVANE_ASAN "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KORVANE_TSAN "Build with ThreadSanitizer" OFF)

if(KORVANE_ASAN AND KORVANE_TSAN)
    message(FATAL_ERROR "KORVANE_ASAN and KORVANE_TSAN cannot be combined")
endif()

if(KORVANE_ASAN)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
elseif(KORVANE_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()
