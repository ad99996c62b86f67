# The project builds from a path that a shell would read as commands, and
# no command in it runs: a copy of the sources in a folder whose name holds
# $( ), a backquote command, % ! & ( ) [ ] { } * ? ', a space, a tab and a
# letter beyond ASCII, configured and built with the preset PRESET, as the README says.
# Each command in the name would make a file named for it, in the folder
# the build ran it in. The program it makes is byte for byte FIRST, the
# one the build made from the plain path, with the same compiler, COMPILER
# where it is not the preset's own. It works in WORK, an empty folder that
# its caller made for it and removes.
#   cmake -D SOURCE=<the sources> -D WORK=<dir> -D PRESET=<preset>
#         -D PROGRAM=<the program's file name> -D FIRST=<the program built before>
#         [-D COMPILER=<C++ compiler>] -P awkward_path_build_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/GreetingSources.cmake)

greeting_expect_empty_folder(${WORK})
set(markers dollar-ran backquote-ran)
set(tree "${WORK}/q$(touch dollar-ran)r `touch backquote-ran` % ! & (p) [b] {c} * ? 'q'\té")
greeting_copy_sources(${SOURCE} "${tree}")
file(COPY ${SOURCE}/CMakePresets.json DESTINATION "${tree}")

# What went wrong, all of it: a failed build may have run a command first.
set(wrong "")
set(configure --preset ${PRESET})
if(COMPILER)
    list(APPEND configure -DCMAKE_CXX_COMPILER=${COMPILER})
endif()
list(JOIN configure "|" configure) # one item of the list below
foreach(step IN ITEMS "${configure}" "--build|--preset|${PRESET}")
    string(REPLACE "|" ";" step "${step}")
    execute_process(COMMAND ${CMAKE_COMMAND} ${step} WORKING_DIRECTORY "${tree}"
                    RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    if(failed)
        list(JOIN step " " step)
        string(APPEND wrong "\ncmake ${step} failed:\n${output}")
        break()
    endif()
endforeach()
set(program "${tree}/build/${PRESET}/${PROGRAM}")
if(NOT wrong AND NOT EXISTS "${program}")
    string(APPEND wrong "\nthe build made no ${PROGRAM}")
elseif(NOT wrong)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${FIRST}" "${program}"
                    RESULT_VARIABLE different)
    if(different)
        file(SIZE "${FIRST}" first_size)
        file(SIZE "${program}" size)
        string(APPEND wrong
               "\nits ${PROGRAM} (${size} bytes) is not ${FIRST} (${first_size} bytes)")
        find_program(diffoscope diffoscope)
        if(diffoscope)
            execute_process(COMMAND ${diffoscope} --no-progress --text - "${FIRST}" "${program}"
                            OUTPUT_VARIABLE report ERROR_VARIABLE report)
            string(APPEND wrong ":\n${report}")
        endif()
    else()
        message(STATUS "the same, byte for byte: ${FIRST} and ${program}")
    endif()
endif()

file(GLOB_RECURSE made LIST_DIRECTORIES true RELATIVE ${WORK} ${WORK}/*)
foreach(path IN LISTS made)
    get_filename_component(name "${path}" NAME)
    if(name IN_LIST markers)
        string(APPEND wrong "\na command in the path ran, and made ${path}")
    endif()
endforeach()
if(wrong)
    message(FATAL_ERROR "the ${PRESET} build in \"${tree}\":${wrong}")
endif()
