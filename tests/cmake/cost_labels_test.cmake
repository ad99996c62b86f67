# Every case carries one label of COSTS and no other, so that `ctest -L`
# picks cases by what they cost and none is left out of every choice; and a
# TIMEOUT of its own, from the one policy in tests/CMakeLists.txt.
#   cmake -D WORK=<an empty folder> -D TESTS=<the tests' binary folder>
#         -D "COSTS=<label>|<label>..." -P cost_labels_test.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" costs "${COSTS}")

include(${CMAKE_CURRENT_LIST_DIR}/listed_cases.cmake)
greeting_listed_cases(${WORK} ${TESTS} listed)

set(wrong "")
string(JSON count LENGTH "${listed}" tests)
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
    message(FATAL_ERROR "these do not carry one label of ${costs} alone, or a timeout (tests/CMakeLists.txt):${wrong}")
endif()
message(STATUS "${count} cases, each labelled with what it costs and given a timeout")
