# The source and build folders' paths hold no character that CMake or Ninja
# cannot take in a path: with one, configure stops here, before project(),
# naming the character and the path, instead of failing later in a module
# of CMake's own or halfway through the build. Every other character is
# fine (docs/development.md). A backslash never reaches this: CMake reads
# it as a folder separator before it reads this project.
include_guard(GLOBAL)

function(greeting_refuse_path folder what)
    message(FATAL_ERROR "The path \"${folder}\" holds ${what}, which CMake cannot take "
                        "in a path. Move it, or build it from a path without.")
endfunction()

# greeting_check_path(<folder>): stops configure where <folder> holds such
# a character.
function(greeting_check_path folder)
    # Each character as its code, and its name in the message. ; is a list's
    # separator in CMake, " ends its strings, # < > are refused in an
    # OUTPUT, | splits a Ninja rule, and a line break ends a line of CMake's
    # own files.
    set(refused "34:a double quote" "59:a semicolon" "35:a number sign" "60:a less-than sign"
                "62:a greater-than sign" "124:a vertical bar" "10:a line break")
    foreach(entry IN LISTS refused)
        string(REGEX REPLACE ":.*" "" code "${entry}")
        string(REGEX REPLACE "^[0-9]+:" "" name "${entry}")
        string(ASCII ${code} character)
        string(FIND "${folder}" "${character}" at)
        if(at GREATER_EQUAL 0)
            greeting_refuse_path("${folder}" "${name} (${character})")
        endif()
    endforeach()
    # [ and ] group a list's elements: a pair is fine, one alone joins what
    # follows it into one element.
    set(brackets "${folder}")
    set(before "")
    while(NOT brackets STREQUAL before)
        set(before "${brackets}")
        string(REGEX REPLACE "\\[[^][]*\\]" "" brackets "${brackets}")
    endwhile()
    if(brackets MATCHES "[][]")
        greeting_refuse_path("${folder}" "a bracket without its pair (${CMAKE_MATCH_0})")
    endif()
endfunction()

greeting_check_path("${CMAKE_SOURCE_DIR}")
greeting_check_path("${CMAKE_BINARY_DIR}")
