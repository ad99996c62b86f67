# What the builds of GreetingRebuild.cmake vary, as far as this machine
# allows, each said once with what could not be varied and why. It reads the
# script's LOCALES and SWITCH_USER.
include_guard(GLOBAL)

execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
find_program(disorderfs disorderfs)
find_program(unshare unshare)

# A namespace of a build's own, mount and process, so that a listing
# mounted there goes with it, and so does every process it starts, when the
# first ends or is killed: root's own, or, for another user, one in a user
# namespace (where the kernel allows it). There our second build is root,
# which rpmbuild's way to its folder through /proc needs; reprotest, which
# would switch user through su as root, is the user itself, keeping the
# capabilities to mount.
set(namespace ${unshare} --mount --propagation private --pid --fork --kill-child --mount-proc)
set(reprotest_namespace ${namespace})
if(NOT uid STREQUAL "0")
    list(INSERT namespace 1 --user --map-root-user)
    list(INSERT reprotest_namespace 1 --user --map-current-user --keep-caps)
endif()

# greeting_can_mount_listing(<place> <namespace> <out>): whether disorderfs
# can mount in such a namespace (a list), tried once on two empty folders in
# <place> (a machine may have FUSE's device and still not let it mount);
# <out> is empty, or why not.
function(greeting_can_mount_listing place namespace out)
    if(NOT disorderfs)
        set(${out} "no disorderfs (Debian package disorderfs)" PARENT_SCOPE)
        return()
    elseif(NOT unshare OR NOT EXISTS /dev/fuse)
        set(${out} "no unshare or no /dev/fuse" PARENT_SCOPE)
        return()
    endif()
    file(MAKE_DIRECTORY "${place}/try" "${place}/tried")
    execute_process(COMMAND ${namespace} sh -c
                            "${disorderfs} -q \"$1\" \"$2\" >/dev/null 2>&1" sh
                            "${place}/try" "${place}/tried"
                    RESULT_VARIABLE cannot_mount OUTPUT_QUIET ERROR_QUIET)
    file(REMOVE_RECURSE "${place}/try" "${place}/tried")
    set(${out} "" PARENT_SCOPE)
    if(cannot_mount)
        set(${out} "disorderfs could not mount in a namespace of its own here" PARENT_SCOPE)
    endif()
endfunction()

# greeting_listing_reversed(<folder> <prefix> <at>): <prefix> runs a command
# that sees <folder> at <at> listed in reverse, each folder in it, the mount
# going with the namespace; where it cannot, <folder> itself, as it is.
function(greeting_listing_reversed folder prefix at)
    greeting_can_mount_listing("${folder}" "${namespace}" cannot)
    if(cannot)
        message(STATUS "the second build does not vary the order of a folder's listing: ${cannot}")
        set(${prefix} "" PARENT_SCOPE)
        set(${at} "${folder}" PARENT_SCOPE)
        return()
    endif()
    set(seen "${folder} listed backwards")
    file(MAKE_DIRECTORY "${seen}")
    set(${prefix} ${namespace} sh -c
        "${disorderfs} -q --reverse-dirents=yes \"$1\" \"$2\" >/dev/null && shift 2 && exec \"$@\""
        sh "${folder}" "${seen}" PARENT_SCOPE)
    set(${at} "${seen}" PARENT_SCOPE)
    message(STATUS "the second build varies the folder and the order of every folder's "
                   "listing, its build tree's too: each listed in reverse (disorderfs)")
endfunction()

# greeting_other_user(<out> <why>): the user reprotest builds as, as root:
# nobody, as <user>:<group>, or empty; <why> says why not.
function(greeting_other_user out why)
    set(${out} "" PARENT_SCOPE)
    find_program(setpriv setpriv)
    if(NOT uid STREQUAL "0")
        set(${why} "only root can build as another" PARENT_SCOPE)
        return()
    elseif(NOT setpriv)
        set(${why} "no setpriv (Debian package util-linux)" PARENT_SCOPE)
        return()
    endif()
    execute_process(COMMAND id -un 65534 OUTPUT_VARIABLE user OUTPUT_STRIP_TRAILING_WHITESPACE)
    execute_process(COMMAND id -gn 65534 OUTPUT_VARIABLE group OUTPUT_STRIP_TRAILING_WHITESPACE)
    set(${out} "${user}:${group}" PARENT_SCOPE)
endfunction()

# greeting_reprotest_variations(<place> <spec> <environment>): reprotest's
# --variations, every one it makes but those this machine does not allow,
# each said with why; <environment> what it is given beyond the case's own.
function(greeting_reprotest_variations place spec environment)
    set(off "")
    set(variations "+all")
    # reprotest switches user through sudo (its user and host variations)
    # and su (each build, as root): their stand-ins, which go without PAM
    # and the system's log, come first on the PATH.
    set(added "PATH=${SWITCH_USER}:$ENV{PATH}")
    greeting_other_user(user why)
    if(user)
        string(APPEND variations ",user_group.available+=${user},domain_host.use_sudo=1")
    else()
        string(APPEND variations ",-user_group")
        list(APPEND off "the user: ${why}")
        execute_process(COMMAND ${unshare} -r --uts true RESULT_VARIABLE no_namespace
                        OUTPUT_QUIET ERROR_QUIET)
        if(no_namespace)
            string(APPEND variations ",-domain_host")
            list(APPEND off "the host and domain names: no user namespace here")
        endif()
    endif()
    greeting_can_mount_listing("${place}" "${reprotest_namespace}" cannot)
    if(cannot)
        string(APPEND variations ",-fileordering")
        list(APPEND off "the order of a folder's listing: ${cannot}")
    endif()
    execute_process(COMMAND nproc OUTPUT_VARIABLE cpus OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(cpus EQUAL 1)
        list(APPEND off "the number of processors: the build may use only one")
    endif()
    find_program(faketime faketime)
    if(NOT faketime)
        string(APPEND variations ",-time")
        list(APPEND off "the time: no faketime (Debian package faketime)")
    endif()
    # Swiss French, made by the build where the system has its definition;
    # otherwise reprotest's own choice, where the system has it.
    # It is copied into <place>, which every user reaches, as `point`.
    if(EXISTS "${LOCALES}/fr_CH.UTF-8/LC_CTYPE")
        file(COPY "${LOCALES}/fr_CH.UTF-8" DESTINATION "${place}/locales")
        string(APPEND variations ",locales.locale+=fr_CH.UTF-8")
        list(APPEND added "LOCPATH=${point}/locales")
    endif()
    message(STATUS "reprotest varies: ${variations}")
    foreach(reason IN LISTS off)
        message(STATUS "reprotest does not vary ${reason}")
    endforeach()
    set(${spec} "${variations}" PARENT_SCOPE)
    set(${environment} "${added}" PARENT_SCOPE)
endfunction()

# greeting_unhidden_mount_point(<out> <path>...): a folder of the system
# without a space in its path, where a mount hides none of the paths (or
# the paths in -D<name>=<path>).
function(greeting_unhidden_mount_point out)
    foreach(point IN ITEMS /tmp /mnt /srv /opt)
        set(hides "")
        foreach(path IN LISTS ARGN)
            string(REGEX REPLACE "^-D[^=]*=" "" path "${path}") # a path set on a command line
            string(FIND "${path}/" "${point}/" at)
            if(at EQUAL 0)
                set(hides "${path}")
            endif()
        endforeach()
        if(IS_DIRECTORY "${point}" AND NOT hides)
            set(${out} "${point}" PARENT_SCOPE)
            return()
        endif()
    endforeach()
    set(${out} "" PARENT_SCOPE)
endfunction()

# greeting_system_switch_user(<out>): the system's sudo and su, wherever a
# search of the PATH may find them, each once.
function(greeting_system_switch_user out)
    set(found "")
    string(REPLACE ":" ";" folders "$ENV{PATH}")
    foreach(folder IN LISTS folders ITEMS /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin
                                         /sbin /bin)
        foreach(name IN ITEMS sudo su)
            if(EXISTS "${folder}/${name}" AND NOT folder STREQUAL SWITCH_USER)
                file(REAL_PATH "${folder}/${name}" real)
                list(APPEND found "${real}")
            endif()
        endforeach()
    endforeach()
    list(REMOVE_DUPLICATES found)
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

# greeting_reprotest_command(<place> <source> <out> <path>...): the command
# that runs reprotest in the namespace on <source> in <place>, all but its
# build command and artifacts; empty where it cannot run, which it says.
# reprotest's protocol with the server it builds on splits a path at its
# spaces, so there it sees <place> mounted on a folder of the system whose
# path has none, one that hides none of the paths its builds use: every
# user reaches it, and what reprotest writes stays in <place>. faketime's
# semaphores, named by process numbers that another such namespace repeats,
# lie in a /dev/shm of the namespace's own, which goes with it. There the
# system's sudo and su are covered by a program that refuses, saying so:
# what would run them fails, rather than open a PAM session and write to
# the system's log.
function(greeting_reprotest_command place source out)
    set(${out} "" PARENT_SCOPE)
    find_program(reprotest reprotest)
    greeting_unhidden_mount_point(point ${ARGN} "${SWITCH_USER}" "${LOCALES}")
    set(why "")
    if(NOT reprotest)
        set(why "no reprotest (Debian package reprotest)")
    elseif(NOT unshare)
        set(why "no unshare (Debian package util-linux)")
    elseif(NOT point)
        set(why "/tmp, /mnt, /srv and /opt each hold the sources or the tools")
    else()
        execute_process(COMMAND ${reprotest_namespace} true RESULT_VARIABLE no_namespace
                        OUTPUT_QUIET ERROR_QUIET)
        if(no_namespace)
            set(why "they need a namespace of their own, which this machine refuses")
        endif()
    endif()
    if(why)
        message(STATUS "reprotest's two builds are not made: ${why}")
        return()
    endif()
    greeting_reprotest_variations("${place}" spec environment)
    file(MAKE_DIRECTORY "${place}/tmp")
    execute_process(COMMAND chmod 0755 "${place}" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND chmod 1777 "${place}/tmp" COMMAND_ERROR_IS_FATAL ANY)
    cmake_path(RELATIVE_PATH source BASE_DIRECTORY "${place}")
    # Its first build on one processor fewer than the second may use.
    execute_process(COMMAND nproc OUTPUT_VARIABLE cpus OUTPUT_STRIP_TRAILING_WHITESPACE)
    math(EXPR fewer "${cpus} - 1")
    if(fewer LESS 1)
        set(fewer 1)
    endif()
    message(STATUS "reprotest builds in ${place}, seen as ${point}")
    set(refuser "${place}/system-switch-user")
    file(WRITE "${refuser}" "#!/bin/sh\necho \"$0 $*: refused: reprotest's builds switch user "
                           "through its stand-ins alone\" >&2\nexit 1\n")
    execute_process(COMMAND chmod 0755 "${refuser}" COMMAND_ERROR_IS_FATAL ANY)
    greeting_system_switch_user(covered)
    list(JOIN covered ":" covered)
    set(${out} ${CMAKE_COMMAND} -E env TMPDIR=${point}/tmp ${environment}
        ${reprotest_namespace} sh -c "mount --bind \"$1\" \"$2\" &&
            mount -t tmpfs -o size=4m,mode=1777 shm /dev/shm && IFS=: &&
            for real in $4
            do mount --bind \"$3\" \"$real\" || exit
            done &&
            unset IFS && shift 4 && exec \"$@\""
        sh "${place}" ${point} "${refuser}" "${covered}"
        ${reprotest} --verbosity 1 --min-cpus ${fewer} --store-dir ${point}/store
        --diffoscope-arg=--no-progress "--variations=${spec}" -s "${point}/${source}" PARENT_SCOPE)
endfunction()
