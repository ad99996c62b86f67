# The Wine commands that make the build's prefix cannot see the user's
# runtime folder. Shown in a view where a folder of the test's, holding a
# runtime folder, lies over /run/user, so that there is one to hide: a shell
# run there through wine_without_runtime_folder.cmake sees none, and the
# same shell run there as it is does, which shows that the look can fail.
# It works in WORK, an empty folder that its caller made for it and removes.
#   cmake -D WORK=<dir> -D BWRAP=<bwrap, or empty> -D SCRIPT=<wine_without_runtime_folder.cmake> -P wine_without_runtime_folder_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/GreetingSources.cmake)

greeting_expect_empty_folder(${WORK})
if(NOT BWRAP OR NOT IS_DIRECTORY /run/user)
    message("not run here: no bubblewrap (Debian package bubblewrap), or no /run/user")
    return()
endif()
set(outer ${BWRAP} --dev-bind / / --die-with-parent --bind ${WORK}/run-user /run/user --)
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
file(MAKE_DIRECTORY ${WORK}/run-user/${uid})
execute_process(COMMAND ${outer} true RESULT_VARIABLE refused ERROR_VARIABLE why)
if(refused)
    message("not run here: no mount namespace of its own for a program (${why})")
    return()
endif()

set(look /bin/sh -c "test ! -e /run/user/${uid}")
execute_process(COMMAND ${outer} ${look} RESULT_VARIABLE seen)
if(NOT seen)
    message(FATAL_ERROR "the shell does not see the runtime folder laid for it")
endif()
execute_process(COMMAND ${outer} ${CMAKE_COMMAND} -D BWRAP=${BWRAP} -D EMPTY=${WORK}/empty
                        -P ${SCRIPT} ${look}
                RESULT_VARIABLE seen)
if(seen)
    message(FATAL_ERROR "a Wine command would see the runtime folder /run/user/${uid}: ${seen}")
endif()
