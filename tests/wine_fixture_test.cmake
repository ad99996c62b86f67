# The shared Wine server's fixture goes to the cases that are given the
# shared Wine prefix, and to no other: a case that cannot run on the shared
# server neither waits for it nor is lost when it cannot start (as in a
# second run in the same build folder). A case that runs on the shared
# server without being given the prefix fails at once, saying so, so that
# together every case on the shared server has the fixture.
#   cmake -D WORK=<an empty folder> -D TESTS=<the tests' binary folder>
#         -P wine_fixture_test.cmake
cmake_minimum_required(VERSION 3.25)

# CTest's own view of the cases, taken from a folder of this test's own, so
# that CTest's log goes there and not beside that of the run.
file(WRITE ${WORK}/CTestTestfile.cmake "include(\"${TESTS}/CTestTestfile.cmake\")\n")
execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${WORK} --show-only=json-v1
                OUTPUT_VARIABLE listed ERROR_VARIABLE said RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "ctest could not list the cases:\n${said}")
endif()

# Whether the JSON list `values` holds a string that matches `regex`.
function(holds values regex out)
    set(${out} FALSE PARENT_SCOPE)
    string(JSON count LENGTH "${values}")
    if(count EQUAL 0)
        return()
    endif()
    math(EXPR last "${count} - 1")
    foreach(at RANGE ${last})
        string(JSON value GET "${values}" ${at})
        if(value MATCHES "${regex}")
            set(${out} TRUE PARENT_SCOPE)
        endif()
    endforeach()
endfunction()

set(unneeded "")
set(missing "")
string(JSON count LENGTH "${listed}" tests)
math(EXPR last "${count} - 1")
foreach(at RANGE ${last})
    string(JSON test GET "${listed}" tests ${at})
    string(JSON name GET "${test}" name)
    set(fixture FALSE)
    set(prefix FALSE)
    string(JSON properties ERROR_VARIABLE none GET "${test}" properties)
    if(NOT none)
        string(JSON properties_count LENGTH "${properties}")
        math(EXPR properties_last "${properties_count} - 1")
        foreach(property_at RANGE ${properties_last})
            string(JSON property GET "${properties}" ${property_at} name)
            if(property STREQUAL "FIXTURES_REQUIRED")
                string(JSON values GET "${properties}" ${property_at} value)
                holds("${values}" "^wine_server$" fixture)
            elseif(property STREQUAL "ENVIRONMENT")
                string(JSON values GET "${properties}" ${property_at} value)
                holds("${values}" "^GREETING_SHARED_WINE_PREFIX=" prefix)
            endif()
        endforeach()
    endif()
    if(fixture AND NOT prefix)
        string(APPEND unneeded "\n  ${name}")
    elseif(prefix AND NOT fixture)
        string(APPEND missing "\n  ${name}")
    endif()
endforeach()

set(wrong "")
if(unneeded)
    string(APPEND wrong "\nthese require the shared Wine server but are not given its prefix:${unneeded}")
endif()
if(missing)
    string(APPEND wrong "\nthese are given the shared Wine prefix but do not require its server:${missing}")
endif()
if(wrong)
    message(FATAL_ERROR "the Wine server's fixture is given wrongly (tests/CMakeLists.txt):${wrong}")
endif()
message(STATUS "${count} cases: the Wine server's fixture goes with the shared prefix alone")
