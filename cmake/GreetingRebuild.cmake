# Makes a build of greeting_add_build() again from a copy of the sources in
# another folder, and fails unless the packages and the program come out byte
# for byte as the first time. It works in WORK, an empty folder of its own
# that its caller made for it and removes (the tests' greeting-own-folder).
# Run as a script:
#   cmake -D SOURCE=<dir> -D WORK=<dir> -D GENERATOR=<name> -D ARGUMENTS=<a|b|...>
#         -D FIRST_BINARY_DIR=<dir> -D FIRST_PACKAGES=<dir> -D PROGRAM=<name>
#         -P GreetingRebuild.cmake

include(${CMAKE_CURRENT_LIST_DIR}/GreetingSources.cmake)

greeting_expect_empty_folder(${WORK})
string(REPLACE "|" ";" ARGUMENTS "${ARGUMENTS}")
greeting_copy_sources(${SOURCE} ${WORK}/source)
message(STATUS "the second build: its sources copied to ${WORK}/source")

# One step of the second build, which must succeed.
function(step what)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(failed)
        message(FATAL_ERROR "the second build failed to ${what}:\n${said}")
    endif()
endfunction()
step(configure ${CMAKE_COMMAND} -S ${WORK}/source -B ${WORK}/build -G ${GENERATOR} ${ARGUMENTS})
step(build ${CMAKE_COMMAND} --build ${WORK}/build)
step(pack ${CMAKE_CPACK_COMMAND} --config ${WORK}/build/CPackConfig.cmake -B ${WORK}/packages)

file(GLOB packages RELATIVE ${WORK}/packages
     ${WORK}/packages/*.deb ${WORK}/packages/*.rpm ${WORK}/packages/*.zip)
if(NOT packages)
    message(FATAL_ERROR "the second build made no package in ${WORK}/packages")
endif()
set(pairs "")
foreach(package IN LISTS packages)
    list(APPEND pairs "${FIRST_PACKAGES}/${package}|${WORK}/packages/${package}")
endforeach()
list(APPEND pairs "${FIRST_BINARY_DIR}/${PROGRAM}|${WORK}/build/${PROGRAM}")

set(differ "")
foreach(pair IN LISTS pairs)
    string(REPLACE "|" ";" files "${pair}")
    list(GET files 0 first)
    list(GET files 1 second)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${first} ${second}
                    RESULT_VARIABLE different)
    if(NOT EXISTS ${first})
        string(APPEND differ "\n  ${first} is missing, while the second build made ${second}")
    elseif(different)
        file(SIZE ${first} first_size)
        file(SIZE ${second} second_size)
        string(APPEND differ "\n  ${first} (${first_size} bytes)\n  ${second} (${second_size} bytes)")
    else()
        message(STATUS "the same, byte for byte: ${first} and ${second}")
    endif()
endforeach()
if(differ)
    message(FATAL_ERROR "built twice from the same sources, these differ:${differ}")
endif()
