# Makes a build of greeting_add_build() again, three times, from a copy of
# the sources in another folder (with a space, letters beyond ASCII and a
# quote), and fails unless the packages and the program come out byte for
# byte the same each time.
# - The second build, our own, lists every folder it reads or writes in
#   reverse, the sources and its build tree alike (disorderfs, where it can
#   mount), so that no folder of two entries or more is listed as the first
#   build's was, and is compared with the first build.
# - reprotest builds twice more, in that folder mounted where its path has
#   no space, varying between its two builds all that it varies and
#   this machine allows (the user and the host name as root; the time, the
#   order of every listing, shuffled, and the rest), and compares them.
# It says what it varied and what it could not, and why. On a difference it
# shows where (diffoscope, where installed; otherwise the listing of both, or
# reprotest's diff). It works in WORK, an empty folder of its own that its
# caller made for it and removes (the tests' greeting-own-folder). Run as a
# script:
#   cmake -D SOURCE=<dir> -D WORK=<dir> -D GENERATOR=<name> -D ARGUMENTS=<a|b|...>
#         -D FIRST_BINARY_DIR=<dir> -D FIRST_PACKAGES=<dir> -D PROGRAM=<name>
#         -D LOCALES=<dir of compiled locales>
#         -D SWITCH_USER=<dir of the sudo and su stand-ins>
#         -P GreetingRebuild.cmake

include(${CMAKE_CURRENT_LIST_DIR}/../GreetingSources.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/GreetingRebuildVariations.cmake)

greeting_expect_empty_folder(${WORK})
string(REPLACE "|" ";" ARGUMENTS "${ARGUMENTS}")
# The toolchain file is the copied sources' own, named relative to them
# (CMake looks it up there): the user that reprotest builds as may not
# reach the first sources, in a folder closed to others.
list(TRANSFORM ARGUMENTS REPLACE "^-DCMAKE_TOOLCHAIN_FILE=${SOURCE}/" "-DCMAKE_TOOLCHAIN_FILE=")
set(place "${WORK}/sécond bûild's") # the second build's sources, build tree and packages
set(source "${place}/source")
greeting_copy_sources("${SOURCE}" "${source}")
message(STATUS "the second build: its sources copied to ${source}")

file(GLOB made RELATIVE "${FIRST_PACKAGES}" "${FIRST_PACKAGES}/*.deb" "${FIRST_PACKAGES}/*.rpm"
                                          "${FIRST_PACKAGES}/*.zip")
if(NOT made)
    message(FATAL_ERROR "the first build made no package in ${FIRST_PACKAGES}")
endif()

# Where two files differ: diffoscope's report, or the listing of each.
find_program(diffoscope diffoscope)
function(show_difference first second)
    if(diffoscope)
        execute_process(COMMAND ${diffoscope} --no-progress --text - "${first}" "${second}"
                        OUTPUT_VARIABLE report ERROR_VARIABLE report)
    else()
        set(report "(no diffoscope, Debian package diffoscope-minimal: the listing of each)\n")
        foreach(file IN ITEMS "${first}" "${second}")
            execute_process(COMMAND ${CMAKE_COMMAND} -E tar tvf "${file}"
                            OUTPUT_VARIABLE listed ERROR_VARIABLE listed)
            string(APPEND report "${file}:\n${listed}\n")
        endforeach()
    endif()
    message("${report}")
endfunction()

# The second build, in a reversed listing where it can be mounted; what it
# made compared with the first build's. Its failures go in `differ`.
function(second_build)
    greeting_listing_reversed("${place}" in_namespace at)
    set(built "${place}/build")
    foreach(step IN ITEMS configure build pack)
        if(step STREQUAL "configure")
            set(command ${CMAKE_COMMAND} -S "${at}/source" -B "${at}/build" -G ${GENERATOR}
                        ${ARGUMENTS})
        elseif(step STREQUAL "build")
            set(command ${CMAKE_COMMAND} --build "${at}/build")
        else()
            set(command ${CMAKE_CPACK_COMMAND} --config "${at}/build/CPackConfig.cmake"
                        -B "${at}/packages")
        endif()
        execute_process(COMMAND ${in_namespace} ${command}
                        RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
        if(failed)
            set(differ "${differ}\n  the second build failed to ${step}:\n${said}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(pairs "")
    foreach(package IN LISTS made)
        list(APPEND pairs "${FIRST_PACKAGES}/${package}|${place}/packages/${package}")
    endforeach()
    list(APPEND pairs "${FIRST_BINARY_DIR}/${PROGRAM}|${built}/${PROGRAM}")
    foreach(pair IN LISTS pairs)
        string(REPLACE "|" ";" files "${pair}")
        list(GET files 0 first)
        list(GET files 1 second)
        execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${first}" "${second}"
                        RESULT_VARIABLE different)
        if(NOT EXISTS "${second}")
            string(APPEND differ "\n  the second build made no ${second}")
        elseif(different)
            file(SIZE "${first}" first_size)
            file(SIZE "${second}" second_size)
            string(APPEND differ "\n  ${first} (${first_size} bytes)"
                                 "\n  ${second} (${second_size} bytes)")
            show_difference("${first}" "${second}")
        else()
            message(STATUS "the same, byte for byte: ${first} and ${second}")
        endif()
    endforeach()
    set(differ "${differ}" PARENT_SCOPE)
endfunction()

# reprotest's two builds, each in the same steps as the second, of what the
# first build made; its failure goes in `differ`.
function(reprotest_builds)
    greeting_reprotest_command("${place}" "${source}" reprotest "${SOURCE}" "${CMAKE_COMMAND}"
                               ${ARGUMENTS})
    if(NOT reprotest)
        return()
    endif()
    set(build_command "")
    foreach(word IN ITEMS ${CMAKE_COMMAND} -S . -B build -G ${GENERATOR} ${ARGUMENTS}
                          && ${CMAKE_COMMAND} --build build
                          && ${CMAKE_CPACK_COMMAND} --config build/CPackConfig.cmake -B packages)
        if(NOT word STREQUAL "&&")
            string(REPLACE "'" "'\\''" word "${word}")
            set(word "'${word}'")
        endif()
        string(APPEND build_command " ${word}")
    endforeach()
    list(TRANSFORM made PREPEND packages/ OUTPUT_VARIABLE artifacts)
    list(APPEND artifacts build/${PROGRAM})
    list(JOIN artifacts " " artifacts)
    execute_process(COMMAND ${reprotest} "${build_command}" "${artifacts}"
                    RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(failed)
        set(differ "${differ}\n  reprotest's two builds differ, or one failed:\n${said}"
            PARENT_SCOPE)
    else()
        string(REGEX MATCHALL "[^\n]*(variation|build \"|No differences in)[^\n]*" told "${said}")
        list(JOIN told "\n" told)
        message(STATUS "reprotest:\n${told}")
    endif()
endfunction()

set(differ "")
second_build()
reprotest_builds()
if(differ)
    message(FATAL_ERROR "built again from the same sources:${differ}")
endif()
