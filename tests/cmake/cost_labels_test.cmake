# Every case of every test program is a CTest test, made by the
# GREETING_COST line beside its suite (tests/support/costs.hpp): a suite
# renamed or moved away from its line is named here. Every CTest test
# carries one label of COSTS and no other, so that `ctest -L` picks cases by
# what they cost and none is left out of every choice; and a TIMEOUT of its
# own, from the one policy in tests/CMakeLists.txt.
#   cmake -D WORK=<an empty folder> -D TESTS=<the tests' binary folder>
#         -D "COSTS=<label>|<label>..." -D "PROGRAMS=<test program>|..."
#         -P cost_labels_test.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" costs "${COSTS}")

include(${CMAKE_CURRENT_LIST_DIR}/listed_cases.cmake)
greeting_listed_cases(${WORK} ${TESTS} listed)

set(wrong "")
string(JSON count LENGTH "${listed}" tests)
math(EXPR last "${count} - 1")
set(names "")
foreach(at RANGE ${last})
    string(JSON name GET "${listed}" tests ${at} name)
    if("${name}" IN_LIST names)
        string(APPEND wrong "\n  ${name}: a CTest test twice, named by two GREETING_COST lines")
    endif()
    list(APPEND names "${name}")
endforeach()

# The cases each program holds, as GoogleTest lists them: a suite's line,
# then a line of each case below it, indented, each perhaps followed by
# a comment of its parameter.
string(REPLACE "|" ";" programs "${PROGRAMS}")
foreach(program IN LISTS programs)
    execute_process(COMMAND ${program} --gtest_list_tests OUTPUT_VARIABLE held RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "${program} --gtest_list_tests: ${failed}")
    endif()
    string(REPLACE "\n" ";" held "${held}")
    set(suite "")
    foreach(line IN LISTS held)
        string(REGEX REPLACE " *#.*" "" line "${line}")
        if(line MATCHES "^([^ ].*)$")
            set(suite "${CMAKE_MATCH_1}")
        elseif(line MATCHES "^  (.+)$")
            if(NOT "${suite}${CMAKE_MATCH_1}" IN_LIST names)
                get_filename_component(held_by ${program} NAME)
                string(APPEND wrong "\n  ${suite}${CMAKE_MATCH_1}, of ${held_by}: no GREETING_COST line names it")
            endif()
        endif()
    endforeach()
endforeach()

math(EXPR last "${count} - 1")
foreach(at RANGE ${last})
    string(JSON test GET "${listed}" tests ${at})
    string(JSON name GET "${test}" name)
    greeting_case_property("${test}" LABELS labels)
    list(LENGTH labels labels_count)
    set(label "")
    if(labels_count EQUAL 1)
        list(GET labels 0 label)
    endif()
    if(NOT label IN_LIST costs)
        string(APPEND wrong "\n  ${name}: \"${labels}\"")
    endif()
    greeting_case_property("${test}" TIMEOUT timeout)
    if(NOT timeout)
        string(APPEND wrong "\n  ${name}: no TIMEOUT")
    endif()
endforeach()
if(wrong)
    message(FATAL_ERROR "these are no CTest test, or do not carry one label of ${costs} alone, or a timeout:${wrong}")
endif()
message(STATUS "${count} cases, each labelled with what it costs and given a timeout")
