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
if(KESTROVA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
