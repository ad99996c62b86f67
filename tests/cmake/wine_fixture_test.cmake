# The shared Wine server's fixture goes to the cases that are given the
# shared Wine prefix, and to no other: a case that cannot run on the shared
# server neither waits for it nor is lost when it cannot start (as in a
# second run in the same build folder). A case that runs on the shared
# server without being given the prefix fails at once, saying so, so that
# together every case on the shared server has the fixture.
#   cmake -D WORK=<an empty folder> -D TESTS=<the tests' binary folder>
#         -P wine_fixture_test.cmake
cmake_minimum_required(VERSION 3.25)

include(${CMAKE_CURRENT_LIST_DIR}/listed_cases.cmake)
greeting_listed_cases(${WORK} ${TESTS} listed)

set(unneeded "")
set(missing "")
string(JSON count LENGTH "${listed}" tests)
math(EXPR last "${count} - 1")
foreach(at RANGE ${last})
    string(JSON test GET "${listed}" tests ${at})
    string(JSON name GET "${test}" name)
    greeting_case_property("${test}" FIXTURES_REQUIRED fixtures)
    greeting_case_property("${test}" ENVIRONMENT environment)
    list(FILTER environment INCLUDE REGEX "^GREETING_SHARED_WINE_PREFIX=")
    set(fixture FALSE)
    if("wine_server" IN_LIST fixtures)
        set(fixture TRUE)
    endif()
    set(prefix FALSE)
    if(environment)
        set(prefix TRUE)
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
