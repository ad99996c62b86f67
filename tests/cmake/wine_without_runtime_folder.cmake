# Runs a Wine command where it cannot see the user's runtime folder, so that
# Debian's Wine keeps the prefix's server in TMPDIR, as it does where there
# is none, rather than make its folder wine/ in /run/user/<uid>: with an
# empty folder laid over /run/user (bubblewrap), where there is a /run/user
# and bubblewrap can make the namespace; elsewhere the command as it is.
# The command's processes, the server among them, keep that view; every
# command on the same server runs through this.
#   cmake -D BWRAP=<bwrap, or empty> -D EMPTY=<folder> -P wine_without_runtime_folder.cmake <command>...
cmake_minimum_required(VERSION 3.25)

set(command "")
set(at_command FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
    if(at_command)
        list(APPEND command "${CMAKE_ARGV${i}}")
    elseif(CMAKE_ARGV${i} STREQUAL "-P")
        math(EXPR script "${i} + 1")
        set(after_script ${script})
    elseif(DEFINED after_script AND i EQUAL after_script)
        set(at_command TRUE)
    endif()
endforeach()
if(NOT command)
    message(FATAL_ERROR "wine_without_runtime_folder: no command")
endif()

if(BWRAP AND IS_DIRECTORY /run/user)
    set(view ${BWRAP} --dev-bind / / --die-with-parent)
    execute_process(COMMAND ${view} -- true RESULT_VARIABLE refused OUTPUT_QUIET ERROR_QUIET)
    if(NOT refused)
        file(MAKE_DIRECTORY ${EMPTY})
        set(command ${view} --bind ${EMPTY} /run/user -- ${command})
    endif()
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${command}: ${failed}")
endif()
