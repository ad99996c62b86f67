# The cases as CTest lists them, for the scripts that check the list
# (cost_labels_test.cmake, wine_fixture_test.cmake).

# greeting_listed_cases(<work> <tests> <out>): CTest's own view of the cases
# of the tests' binary folder <tests> (JSON, --show-only=json-v1), taken
# from the folder <work> of the checking test's own, so that CTest's log
# goes there and not beside that of the run.
function(greeting_listed_cases work tests out)
    file(WRITE ${work}/CTestTestfile.cmake "include(\"${tests}/CTestTestfile.cmake\")\n")
    execute_process(COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${work} --show-only=json-v1
                    OUTPUT_VARIABLE listed ERROR_VARIABLE said RESULT_VARIABLE failed)
    if(failed)
        message(FATAL_ERROR "ctest could not list the cases:\n${said}")
    endif()
    set(${out} "${listed}" PARENT_SCOPE)
endfunction()

# greeting_case_property(<case> <name> <out>): the values of the property
# <name> of the JSON <case>, as a list (one value for a property of one,
# such as TIMEOUT); empty when it has none.
function(greeting_case_property case name out)
    set(values "")
    string(JSON properties ERROR_VARIABLE none GET "${case}" properties)
    if(NOT none)
        string(JSON count LENGTH "${properties}")
        math(EXPR last "${count} - 1")
        foreach(at RANGE ${last})
            string(JSON property GET "${properties}" ${at} name)
            if(property STREQUAL name)
                string(JSON listed GET "${properties}" ${at} value)
                string(JSON kind TYPE "${properties}" ${at} value)
                if(NOT kind STREQUAL "ARRAY") # a number, say
                    list(APPEND values "${listed}")
                    continue()
                endif()
                string(JSON listed_count LENGTH "${listed}")
                math(EXPR listed_last "${listed_count} - 1")
                foreach(value_at RANGE ${listed_last})
                    string(JSON value GET "${listed}" ${value_at})
                    list(APPEND values "${value}")
                endforeach()
            endif()
        endforeach()
    endif()
    set(${out} "${values}" PARENT_SCOPE)
endfunction()
