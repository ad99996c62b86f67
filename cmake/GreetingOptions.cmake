# The project's options, all of them, and what each does to the targets.
# docs/development.md lists them; the presets set them.
#   BUILD_TESTING (CTest's)   the test suite (needs GoogleTest)
#   GREETING_SUB_BUILDS       the release, Windows and arm64 builds and
#                             packages that the tests check
#   GREETING_CROSS_PACKAGES   the package preset's Windows and arm64 packages
#   GREETING_SANITIZE         AddressSanitizer and UndefinedBehaviorSanitizer
include_guard(GLOBAL)
option(GREETING_SUB_BUILDS "Make the release, Windows and arm64 builds and packages that the tests check" ON)
option(GREETING_CROSS_PACKAGES "Also build and pack greeting for the other systems whose cross compilers are here" OFF)
option(GREETING_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)

# Every target of ours links greeting_options, so the sanitizers reach them
# all: the program, the harness, the tests, the benchmark; but a module
# (the tests' stand-in for failing calls, preloaded into other programs
# before any sanitizer's runtime) is built without them. The tests allow for
# a sanitized program's slower start (GREETING_SANITIZED).
if(GREETING_SANITIZE)
    set(not_a_module "$<NOT:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,MODULE_LIBRARY>>")
    set(sanitizers -fsanitize=address,undefined)
    target_compile_options(greeting_options INTERFACE
        "$<${not_a_module}:${sanitizers};-fno-sanitize-recover=all;-fno-omit-frame-pointer>")
    target_link_options(greeting_options INTERFACE
        "$<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${sanitizers}>")
    target_compile_definitions(greeting_options INTERFACE GREETING_SANITIZED)
endif()
