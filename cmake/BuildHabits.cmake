# Build settings every target of the project shares.

# One set of warnings for every target; CI (the environment variable CI set
# when configuring) turns them into errors so that none creeps in.
add_library(kestrova_warnings INTERFACE)
target_compile_options(kestrova_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wconversion)
if(DEFINED ENV{CI})
    target_compile_options(kestrova_warnings INTERFACE -Werror)
endif()

# AddressSanitizer and UndefinedBehaviorSanitizer on everything built,
# tests included; the README's sanitizer command builds with it.
option(KESTROVA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
# ThreadSanitizer on everything built, tests included; the README's
# ThreadSanitizer command builds with it. It cannot share a build with
# AddressSanitizer.
option(KESTROVA_THREAD_SANITIZE "Build with ThreadSanitizer" OFF)
if(KESTROVA_SANITIZE AND KESTROVA_THREAD_SANITIZE)
    message(FATAL_ERROR "KESTROVA_SANITIZE and KESTROVA_THREAD_SANITIZE exclude each other: build them apart")
endif()
if(KESTROVA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(KESTROVA_THREAD_SANITIZE)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
    # Under ThreadSanitizer everything runs several times slower: load tests
    # scale their counts down with this, and still check all they check.
    add_compile_definitions(KESTROVA_THREAD_SANITIZE)
endif()
if(KESTROVA_SANITIZE OR KESTROVA_THREAD_SANITIZE)
    # Qt compiles Q_ASSERT out of every build but Debug (QT_NO_DEBUG); the
    # sanitizer builds are where the lifetime's assertions must hold, so
    # they keep them whatever the build type.
    add_compile_definitions(QT_FORCE_ASSERTS)
endif()
