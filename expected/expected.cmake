# The message and the pause of expected_message.hpp, read from it for the
# build and the documents' checks, with the figures that follow from them,
# so that none of them is written a second time.
#   include(expected.cmake)
#   expected_read(<prefix>) sets, each <prefix>_<name>:
#     MESSAGE     the message, its line breaks as they are typed
#     LAST_LINE   its last line, after which the cursor rests
#     PAUSE_MS    the pause after each character, in milliseconds
#     PAUSE_S     the same in seconds ("0.2")
#     HALF_PAUSE_MS  half of it: an interval shorter is a merged pause
#     RATE        characters a second, where the pause divides a second;
#                 else a text that says there is no whole rate
#     CHARACTERS  the characters typed, line breaks included
#     INTERVALS   the intervals between them
#     LINES       the lines, and LINES_WORD the same in words ("seven")
#     CRLF_BYTES  its bytes with CR LF line breaks
#     RUN_MS      the run up to the wait, a pause after each character
#     RUN_S       the same in seconds ("25.2"), and RUN_WHOLE_S its whole ones
cmake_minimum_required(VERSION 3.25)
set(EXPECTED_HEADER ${CMAKE_CURRENT_LIST_DIR}/expected_message.hpp)

# "1234" ms as seconds, without a trailing zero: "1.234", "0.2", "25".
function(expected_seconds ms out)
    math(EXPR whole "${ms} / 1000")
    math(EXPR rest "${ms} % 1000 + 1000")
    string(SUBSTRING ${rest} 1 3 rest)
    string(REGEX REPLACE "0+$" "" rest "${rest}")
    if(rest STREQUAL "")
        set(${out} ${whole} PARENT_SCOPE)
    else()
        set(${out} ${whole}.${rest} PARENT_SCOPE)
    endif()
endfunction()

# The message's string literals, joined and unescaped.
function(expected_read_message text out)
    string(REGEX MATCH "std::string message =([ \n]*\"([^\"\\\\]|\\\\.)*\")+" statement
                 "${text}")
    if(statement STREQUAL "")
        message(FATAL_ERROR "${EXPECTED_HEADER}: no `std::string message = ...;` in it")
    endif()
    # A semicolon would split the list of literals below, an escaped
    # backslash end one too soon.
    string(ASCII 1 semicolon)
    string(ASCII 2 backslash)
    string(REPLACE ";" "${semicolon}" statement "${statement}")
    string(REGEX MATCHALL "\"([^\"\\\\]|\\\\.)*\"" literals "${statement}")
    set(message "")
    foreach(literal IN LISTS literals)
        string(REGEX REPLACE "^\"(.*)\"$" "\\1" literal "${literal}")
        string(APPEND message "${literal}")
    endforeach()
    string(REPLACE "\\\\" "${backslash}" message "${message}")
    string(REPLACE "\\n" "\n" message "${message}")
    string(REPLACE "\\\"" "\"" message "${message}")
    string(REPLACE "${backslash}" "\\" message "${message}")
    string(REPLACE "${semicolon}" ";" message "${message}")
    set(${out} "${message}" PARENT_SCOPE)
endfunction()

function(expected_read prefix)
    file(READ ${EXPECTED_HEADER} text)
    expected_read_message("${text}" message)
    if(NOT text MATCHES "milliseconds pause\\{([0-9]+)\\}")
        message(FATAL_ERROR "${EXPECTED_HEADER}: no `milliseconds pause{<ms>}` in it")
    endif()
    set(pause ${CMAKE_MATCH_1})
    string(LENGTH "${message}" characters)
    string(REGEX MATCHALL "\n" breaks "${message}")
    list(LENGTH breaks breaks)
    math(EXPR lines "${breaks} + 1")
    set(words one two three four five six seven eight nine ten eleven twelve)
    if(lines LESS_EQUAL 12)
        math(EXPR index "${lines} - 1")
        list(GET words ${index} lines_word)
    else()
        set(lines_word ${lines})
    endif()
    string(REGEX REPLACE ".*\n" "" last_line "${message}")
    math(EXPR run_ms "${characters} * ${pause}")
    math(EXPR run_whole "${run_ms} / 1000")
    expected_seconds(${pause} pause_s)
    expected_seconds(${run_ms} run_s)
    math(EXPR half "${pause} / 2")
    math(EXPR rate "1000 / ${pause}")
    math(EXPR rest "1000 % ${pause}")
    if(NOT rest EQUAL 0)
        set(rate "no whole rate a second, at which the benchmark leaves pv out")
    endif()
    math(EXPR intervals "${characters} - 1")
    math(EXPR crlf "${characters} + ${breaks}")
    foreach(pair IN ITEMS MESSAGE=message LAST_LINE=last_line PAUSE_MS=pause PAUSE_S=pause_s
                  HALF_PAUSE_MS=half RATE=rate CHARACTERS=characters INTERVALS=intervals
                  LINES=lines LINES_WORD=lines_word CRLF_BYTES=crlf RUN_MS=run_ms RUN_S=run_s
                  RUN_WHOLE_S=run_whole)
        string(REPLACE "=" ";" pair "${pair}")
        list(GET pair 0 name)
        list(GET pair 1 variable)
        set(${prefix}_${name} "${${variable}}" PARENT_SCOPE)
    endforeach()
endfunction()
