# Makes a build of greeting_add_build() again from a copy of the sources in
# another folder, and fails unless the packages and the program come out byte
# for byte as the first time. The second build differs from the first as
# the reproducible-builds project varies a build: another path (with a space,
# letters beyond ASCII and a quote), later, under another umask,
# locale, time zone and home folder, as another user where it runs as root,
# and with the file system listing folders in another order where
# disorderfs can be mounted; it says what it varied and what it could not.
# On a difference it names the file and shows where it differs (diffoscope,
# where installed; otherwise the listing of both). It works in WORK, an
# empty folder of its own that its caller made for it and removes (the
# tests' greeting-own-folder). Run as a script:
#   cmake -D SOURCE=<dir> -D WORK=<dir> -D GENERATOR=<name> -D ARGUMENTS=<a|b|...>
#         -D FIRST_BINARY_DIR=<dir> -D FIRST_PACKAGES=<dir> -D PROGRAM=<name>
#         -D LOCALES=<dir of compiled locales> -P GreetingRebuild.cmake

include(${CMAKE_CURRENT_LIST_DIR}/../GreetingSources.cmake)

greeting_expect_empty_folder(${WORK})
string(REPLACE "|" ";" ARGUMENTS "${ARGUMENTS}")
set(place "${WORK}/sécond bûild's")
set(copied "${place}/source")
set(source "${copied}") # where the build reads them
set(build "${place}/build")
set(packages "${place}/packages")
greeting_copy_sources("${SOURCE}" "${copied}")
message(STATUS "the second build: its sources copied to ${copied}")

# What the second build varies, and what it could not, each said once.
set(varied "")
set(not_varied "")
set(command_prefix ${CMAKE_COMMAND} -E env)

# The umask: 077, or 022 where the first build's was 077 already.
execute_process(COMMAND sh -c umask OUTPUT_VARIABLE first_umask OUTPUT_STRIP_TRAILING_WHITESPACE)
set(umask 0077)
if(first_umask MATCHES "^0*77$")
    set(umask 0022)
endif()
list(APPEND varied "umask ${umask} (the first build's: ${first_umask})")

# The locale: Swiss French, made by the build in LOCALES where the system
# has its definition; otherwise C.UTF-8, which every system has.
if(EXISTS "${LOCALES}/fr_CH.UTF-8/LC_CTYPE")
    set(locale fr_CH.UTF-8)
    list(APPEND command_prefix "LOCPATH=${LOCALES}")
else()
    set(locale C.UTF-8)
    list(APPEND not_varied
         "the locale beyond C.UTF-8: the build made no fr_CH.UTF-8 in \"${LOCALES}\"")
endif()
list(APPEND command_prefix LANG=${locale} LC_ALL=${locale} LANGUAGE=fr_CH:fr)
list(APPEND varied "locale ${locale}")

# The time zone, fourteen hours ahead of UTC where the first's is not, the
# home folder, and a temporary folder of its own, which the user it builds
# as can write (Clang, unlike GCC, fails where it cannot write TMPDIR).
set(home "${place}/home")
set(tmp "${place}/tmp")
file(MAKE_DIRECTORY "${home}" "${tmp}")
list(APPEND command_prefix TZ=GMT-14 "HOME=${home}" "TMPDIR=${tmp}")
set(first_zone "$ENV{TZ}")
if(first_zone STREQUAL "")
    set(first_zone "unset")
endif()
list(APPEND varied "time zone GMT-14 (the first build's: ${first_zone})" "home folder ${home}")

# Another user, as root: nobody, who is given the work folder and must be
# able to reach it: its runner's folder, made for this run alone, is opened
# to passing through, and every folder above must be open already.
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(setpriv setpriv)
set(as_nobody ${setpriv} --reuid=65534 --regid=65534 --clear-groups)
set(as_user "")
if(NOT uid STREQUAL "0")
    list(APPEND not_varied "the user: only root can build as another")
elseif(NOT setpriv)
    list(APPEND not_varied "the user: no setpriv (Debian package util-linux)")
else()
    set(closed "")
    cmake_path(GET WORK PARENT_PATH folder)
    file(CHMOD "${folder}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
                                               GROUP_EXECUTE WORLD_EXECUTE)
    while(NOT folder STREQUAL "/" AND closed STREQUAL "")
        execute_process(COMMAND ${as_nobody} test -x "${folder}" RESULT_VARIABLE closed_to_others)
        if(closed_to_others)
            set(closed "${folder}")
        endif()
        cmake_path(GET folder PARENT_PATH folder)
    endwhile()
    if(closed)
        list(APPEND not_varied "the user: ${closed} is closed to others")
    else()
        execute_process(COMMAND chown -R 65534:65534 "${WORK}" COMMAND_ERROR_IS_FATAL ANY)
        set(as_user ${as_nobody})
        list(APPEND varied "user 65534 (nobody)")
    endif()
endif()

# The order in which the file system lists a folder: the sources seen
# through disorderfs, which lists each folder in reverse, in a mount
# namespace of the build's own, so that the mount goes with the build
# however it ends.
find_program(disorderfs disorderfs)
find_program(unshare unshare)
set(in_namespace "")
set(unordered "")
if(NOT disorderfs)
    set(unordered "no disorderfs (Debian package disorderfs)")
elseif(NOT uid STREQUAL "0" OR NOT unshare OR NOT EXISTS /dev/fuse)
    set(unordered "disorderfs needs root and /dev/fuse")
else()
    # Tried once on two empty folders: a machine may have FUSE's device and
    # still not let it mount.
    file(MAKE_DIRECTORY "${place}/try" "${place}/tried")
    execute_process(COMMAND ${unshare} --mount --propagation private sh -c
                            "${disorderfs} \"$1\" \"$2\" >/dev/null 2>&1 && umount \"$2\"" sh
                            "${place}/try" "${place}/tried"
                    RESULT_VARIABLE cannot_mount OUTPUT_QUIET ERROR_QUIET)
    file(REMOVE_RECURSE "${place}/try" "${place}/tried")
    if(cannot_mount)
        set(unordered "disorderfs could not mount here")
    endif()
endif()
if(unordered)
    list(APPEND not_varied "the order of a folder's listing: ${unordered}")
else()
    set(source "${place}/source listed backwards")
    file(MAKE_DIRECTORY "${source}")
    set(in_namespace ${unshare} --mount --propagation private sh -c
        "${disorderfs} -o allow_other --reverse-dirents=yes \"$1\" \"$2\" >/dev/null && shift 2 && exec \"$@\""
        sh "${copied}" "${source}")
    list(APPEND varied "the order of a folder's listing (disorderfs)")
endif()
list(APPEND command_prefix ${in_namespace} ${as_user} sh -c "umask ${umask} && exec \"$@\"" sh)

list(JOIN varied "; " said)
message(STATUS "the second build varies: the folder; the time; ${said}")
foreach(reason IN LISTS not_varied)
    message(STATUS "the second build does not vary ${reason}")
endforeach()

# One step of the second build, which must succeed.
function(step what)
    execute_process(COMMAND ${command_prefix} ${ARGN}
                    RESULT_VARIABLE failed OUTPUT_VARIABLE said ERROR_VARIABLE said)
    if(failed)
        message(FATAL_ERROR "the second build failed to ${what}:\n${said}")
    endif()
endfunction()
step(configure ${CMAKE_COMMAND} -S "${source}" -B "${build}" -G ${GENERATOR} ${ARGUMENTS})
step(build ${CMAKE_COMMAND} --build "${build}")
step(pack ${CMAKE_CPACK_COMMAND} --config "${build}/CPackConfig.cmake" -B "${packages}")

file(GLOB made RELATIVE "${packages}" "${packages}/*.deb" "${packages}/*.rpm" "${packages}/*.zip")
if(NOT made)
    message(FATAL_ERROR "the second build made no package in ${packages}")
endif()
set(pairs "")
foreach(package IN LISTS made)
    list(APPEND pairs "${FIRST_PACKAGES}/${package}|${packages}/${package}")
endforeach()
list(APPEND pairs "${FIRST_BINARY_DIR}/${PROGRAM}|${build}/${PROGRAM}")

# Where two files differ: diffoscope's report, or the listing of each.
find_program(diffoscope diffoscope)
function(show_difference first second)
    if(diffoscope)
        execute_process(COMMAND ${diffoscope} --no-progress --text - "${first}" "${second}"
                        OUTPUT_VARIABLE report ERROR_VARIABLE report)
    else()
        set(report "(no diffoscope, Debian package diffoscope: the listing of each)\n")
        foreach(file IN ITEMS "${first}" "${second}")
            execute_process(COMMAND ${CMAKE_COMMAND} -E tar tvf "${file}"
                            OUTPUT_VARIABLE listed ERROR_VARIABLE listed)
            string(APPEND report "${file}:\n${listed}\n")
        endforeach()
    endif()
    message("${report}")
endfunction()

set(differ "")
foreach(pair IN LISTS pairs)
    string(REPLACE "|" ";" files "${pair}")
    list(GET files 0 first)
    list(GET files 1 second)
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${first}" "${second}"
                    RESULT_VARIABLE different)
    if(NOT EXISTS "${first}")
        string(APPEND differ "\n  ${first} is missing, while the second build made ${second}")
    elseif(different)
        file(SIZE "${first}" first_size)
        file(SIZE "${second}" second_size)
        string(APPEND differ "\n  ${first} (${first_size} bytes)\n  ${second} (${second_size} bytes)")
        show_difference("${first}" "${second}")
    else()
        message(STATUS "the same, byte for byte: ${first} and ${second}")
    endif()
endforeach()
if(differ)
    message(FATAL_ERROR "built twice from the same sources, these differ:${differ}")
endif()
