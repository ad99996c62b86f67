# A path that CMake cannot take stops the configure at once, before
# project() has looked at a compiler, and the message says why: for each
# character below, a copy of the sources in a folder whose name holds it,
# configured with the release preset as the README says. A backslash is
# CMake's own to refuse: it reads it as a folder separator before it reads
# the project. It works in WORK, an empty folder that its caller made for
# it and removes.
#   cmake -D SOURCE=<the sources> -D WORK=<dir> -P refused_path_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/GreetingSources.cmake)

greeting_expect_empty_folder(${WORK})
# Each row: the character's code, and what the configure must say.
set(rows "34|holds a double quote"
         "59|holds a semicolon"
         "35|holds a number sign"
         "60|holds a less-than sign"
         "62|holds a greater-than sign"
         "124|holds a vertical bar"
         "10|holds a line break"
         "91|holds a bracket without its pair"
         "93|holds a bracket without its pair"
         "92|Could not read presets from .*/x/y: File not found")

# The copies are made by mkdir and cp, which take a path as it is: CMake's
# own file() would read a backslash as a separator.
set(sources ${WORK}/sources)
greeting_copy_sources(${SOURCE} ${sources})
file(COPY ${SOURCE}/CMakePresets.json DESTINATION ${sources})
set(wrong "")
set(row_number 0)
foreach(row IN LISTS rows)
    string(REGEX REPLACE "\\|.*" "" code "${row}")
    string(REGEX REPLACE "^[0-9]+\\|" "" expected "${row}")
    string(ASCII ${code} character)
    math(EXPR row_number "${row_number} + 1")
    set(tree "${WORK}/${row_number}/x${character}y")
    execute_process(COMMAND mkdir -p "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND cp -R ${sources}/. "${tree}" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CMAKE_COMMAND} --preset release WORKING_DIRECTORY "${tree}"
                    RESULT_VARIABLE failed OUTPUT_VARIABLE output ERROR_VARIABLE output)
    string(REGEX REPLACE "[ \n]+" " " output "${output}") # a message is wrapped anywhere
    file(GLOB_RECURSE looked ${WORK}/${row_number}/CMakeSystem.cmake)
    if(NOT failed)
        string(APPEND wrong "\n  character ${code}: configured")
    elseif(NOT output MATCHES "${expected}")
        string(APPEND wrong "\n  character ${code}: not \"${expected}\", but:\n${output}")
    elseif(looked)
        string(APPEND wrong "\n  character ${code}: stopped only after project(): ${looked}")
    endif()
endforeach()
if(wrong)
    message(FATAL_ERROR "a path CMake cannot take was not refused at once:${wrong}")
endif()
