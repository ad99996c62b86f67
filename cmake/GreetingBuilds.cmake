# This project built again, as a release, in a folder of its own and packed
# there: natively, or cross-built for another system. The packaging preset
# makes its Windows and arm64 packages this way, and the test suite the
# packages and programs it checks.
include_guard(GLOBAL)
include(ExternalProject)
include(${CMAKE_CURRENT_LIST_DIR}/GreetingSources.cmake)

# greeting_build_reads(<name> [FILES <file>...] [FOLDERS <folder>...])
# The external project <name> is built again only when one of these files,
# or a file in these folders, has changed since, or a file has been added
# there (CMake looks again at every build): with nothing changed, a build
# leaves it, and its packages, as they are.
function(greeting_build_reads name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FILES;FOLDERS")
    set(read "")
    foreach(file IN LISTS arg_FILES)
        file(GLOB found CONFIGURE_DEPENDS ${file})
        list(APPEND read ${found})
    endforeach()
    foreach(folder IN LISTS arg_FOLDERS)
        file(GLOB_RECURSE found CONFIGURE_DEPENDS ${folder}/*)
        list(APPEND read ${found})
    endforeach()
    ExternalProject_Add_StepDependencies(${name} build ${read})
endfunction()

# greeting_add_build(<name> BINARY_DIR <dir> PACKAGES <dir> [PUBLISH <dir>] [TOOLCHAIN <file>]
#                    [FRESH])
# The target <name> builds it in BINARY_DIR and packs it into PACKAGES, each
# package replaced whole (scripts/GreetingPack.cmake); with FRESH, what else the
# folder held (a package of another version, say) goes once they are in.
# PUBLISH: a folder where its program and object code are put whole too,
# for readers during a later build.
# Its configure arguments are kept as the target's GREETING_ARGUMENTS, so
# that the build can be made again elsewhere exactly as here; its compile
# commands are left in BINARY_DIR/compile_commands.json, for a look at its
# flags.
function(greeting_add_build name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "FRESH" "BINARY_DIR;PACKAGES;PUBLISH;TOOLCHAIN" "")
    set(arguments -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON
                  -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR})
    if(arg_TOOLCHAIN)
        list(APPEND arguments -DCMAKE_TOOLCHAIN_FILE=${arg_TOOLCHAIN})
    else()
        list(APPEND arguments -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
    endif()
    ExternalProject_Add(${name}
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${arg_BINARY_DIR}
        CMAKE_ARGS ${arguments}
        INSTALL_COMMAND ${CMAKE_COMMAND} -D CONFIG=<BINARY_DIR>/CPackConfig.cmake
                        -D PACKAGES=${arg_PACKAGES} -D FRESH=${arg_FRESH} -D PUBLISH=${arg_PUBLISH}
                        -P ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/scripts/GreetingPack.cmake)
    list(TRANSFORM GREETING_SOURCE_FILES PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE files)
    list(TRANSFORM GREETING_SOURCE_FOLDERS PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE folders)
    greeting_build_reads(${name} FILES ${files} FOLDERS ${folders})
    set_target_properties(${name} PROPERTIES
        GREETING_ARGUMENTS "${arguments}"
        GREETING_BINARY_DIR ${arg_BINARY_DIR}
        GREETING_PUBLISHED "${arg_PUBLISH}"
        GREETING_PACKAGES ${arg_PACKAGES})
endfunction()

# The cross builds: for each system, its compiler where this machine has it,
# its toolchain file, and the Debian package that brings the compiler.
find_program(GREETING_WINDOWS_CXX x86_64-w64-mingw32-g++-posix)
set(GREETING_WINDOWS_TOOLCHAIN ${CMAKE_CURRENT_LIST_DIR}/toolchains/mingw-w64-x86_64.cmake)
set(GREETING_WINDOWS_PACKAGE g++-mingw-w64-x86-64-posix)
find_program(GREETING_ARM64_CXX aarch64-linux-gnu-g++)
set(GREETING_ARM64_TOOLCHAIN ${CMAKE_CURRENT_LIST_DIR}/toolchains/aarch64-linux-gnu.cmake)
set(GREETING_ARM64_PACKAGE g++-aarch64-linux-gnu)
# Where the arm64 toolchain keeps the target's libraries: what the emulator
# is pointed at to run the program.
set(GREETING_ARM64_SYSROOT /usr/aarch64-linux-gnu)

# greeting_add_cross_build(<WINDOWS|ARM64> <name> <binary dir> <packages dir> [PUBLISH <dir>]
#                          [FRESH])
# greeting_add_build() for that system when its cross compiler is here; the
# caller says what is lost without it (TARGET <name> tells).
function(greeting_add_cross_build system name binary_dir packages)
    if(NOT GREETING_${system}_CXX)
        return()
    endif()
    greeting_add_build(${name} TOOLCHAIN ${GREETING_${system}_TOOLCHAIN}
                       BINARY_DIR ${binary_dir} PACKAGES ${packages} ${ARGN})
    message(STATUS "greeting for ${system} is built with ${GREETING_${system}_CXX}")
endfunction()

# greeting_add_cross_project(<WINDOWS|ARM64> <name> <source dir> <binary dir>)
# Another small CMake project, a release build for that system, when its
# cross compiler is here.
function(greeting_add_cross_project system name source_dir binary_dir)
    if(NOT GREETING_${system}_CXX)
        return()
    endif()
    ExternalProject_Add(${name}
        SOURCE_DIR ${source_dir}
        BINARY_DIR ${binary_dir}
        CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=${GREETING_${system}_TOOLCHAIN}
                   -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR}
        INSTALL_COMMAND "")
    greeting_build_reads(${name} FILES ${GREETING_${system}_TOOLCHAIN} FOLDERS ${source_dir})
endfunction()
