# Every case carries one label of COSTS and no other, so that `ctest -L`
# picks cases by what they cost and none is left out of every choice.
#   cmake -D WORK=<an empty folder> -D TESTS=<the tests' binary folder>
#         -D "COSTS=<label>|<label>..." -P cost_labels_test.cmake
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" costs "${COSTS}")

# CTest's own view of the cases, taken from a folder of this test's own, so
# that CTest's log goes there and not beside that of the run.
file(WRITE ${WORK}/CTestTestfile.cmake "include(\"${TESTS}/CTestTestfile.cmake\")\n")
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK} --show-only=json-v1
                OUTPUT_VARIABLE listed ERROR_VARIABLE said RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "ctest could not list the cases:\n${said}")
endif()

# The labels of the JSON `test`, as a list.
function(labels_of test out)
    set(labels "")
    string(JSON properties ERROR_VARIABLE none GET "${test}" properties)
    if(NOT none)
        string(JSON count LENGTH "${properties}")
        math(EXPR last "${count} - 1")
        foreach(at RANGE ${last})
            string(JSON property GET "${properties}" ${at} name)
            if(property STREQUAL "LABELS")
                string(JSON values GET "${properties}" ${at} value)
                string(JSON values_count LENGTH "${values}")
                math(EXPR values_last "${values_count} - 1")
                foreach(value_at RANGE ${values_last})
                    string(JSON value GET "${values}" ${value_at})
                    list(APPEND labels "${value}")
                endforeach()
            endif()
        endforeach()
    endif()
    set(${out} "${labels}" PARENT_SCOPE)
endfunction()

set(wrong "")
string(JSON count LENGTH "${listed}" tests)
math(EXPR last "${count} - 1")
foreach(at RANGE ${last})
    string(JSON test GET "${listed}" tests ${at})
    string(JSON name GET "${test}" name)
    labels_of("${test}" labels)
    list(LENGTH labels labels_count)
    list(GET labels 0 label)
    if(NOT labels_count EQUAL 1 OR NOT label IN_LIST costs)
        string(APPEND wrong "\n  ${name}: \"${labels}\"")
    endif()
endforeach()
if(wrong)
    message(FATAL_ERROR "these do not carry one label of ${costs} alone (tests/CMakeLists.txt):${wrong}")
endif()
message(STATUS "${count} cases, each labelled with what it costs")
