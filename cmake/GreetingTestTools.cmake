# What the tests need that a machine may lack: tools, a library, a build for
# another system. Each is found here or named in a warning with the Debian
# package that brings it, and reaches the tests one way only: the entry
# tools::<id> of the header that greeting_tools_header() writes. A test that
# needs a missing one reports itself as skipped, saying the same.
include_guard(GLOBAL)

# greeting_need(<id> <path, empty if missing> <name> <Debian package> <purpose> [QUIET])
# QUIET: missing on purpose, by the configuration's choice; no warning.
function(greeting_need id path name package purpose)
    if(NOT path)
        set(path "")
        if(NOT "QUIET" IN_LIST ARGN)
            message(WARNING "${purpose} will not be checked: no ${name} (Debian package ${package})")
        endif()
    endif()
    set_property(GLOBAL APPEND PROPERTY GREETING_NEEDS "${id}|${path}|${name}|${package}")
endfunction()

# greeting_find_tool(<id> <Debian package> <purpose> <program names>... [PATHS <dir>...])
function(greeting_find_tool id package purpose)
    cmake_parse_arguments(PARSE_ARGV 3 arg "" "" "PATHS")
    find_program(GREETING_TOOL_${id} NAMES ${arg_UNPARSED_ARGUMENTS} PATHS ${arg_PATHS})
    list(GET arg_UNPARSED_ARGUMENTS 0 name)
    greeting_need(${id} "${GREETING_TOOL_${id}}" ${name} ${package} "${purpose}")
endfunction()

# The C++ declarations of everything needed, for the tests' header.
function(greeting_tools_header out)
    get_property(needs GLOBAL PROPERTY GREETING_NEEDS)
    set(declarations "")
    foreach(need IN LISTS needs)
        string(REPLACE "|" ";" fields "${need}")
        list(GET fields 0 id)
        list(GET fields 1 path)
        list(GET fields 2 name)
        list(GET fields 3 package)
        string(APPEND declarations
               "inline constexpr Tool ${id}{\"${path}\", \"${name}\", \"${package}\"};\n")
    endforeach()
    set(${out} "${declarations}" PARENT_SCOPE)
endfunction()
