# The documents' copies of the message, and every figure they state that
# follows from the pause or the message, agree with expected/. A figure
# that disagrees, or a text its row no longer finds, is named with its
# file and line, and with what it should say.
#   cmake -D ROOT=<source tree> -P document_figures_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${ROOT}/expected/expected.cmake)
expected_read(E)

# Rows of three: <file> "<text, its figure in parentheses>" <figure of
# expected.cmake>. A space in the text stands for any run of spaces and line
# breaks. A figure written ~<name> allows 15 % either way: a measured one.
# A figure written =<name> is a measured one that must be exact: where it
# is not, the table it stands in was measured with another message or
# pause.
set(rows
    README.md "The ([a-z0-9]+) lines appear" LINES_WORD
    README.md "one character every ([0-9]+) ms" PAUSE_MS
    README.md "a little over ([0-9]+) seconds in all" RUN_WHOLE_S
    README.md "the cursor stays after \"([^\"]*)\"" LAST_LINE
    README.md "runs of the program last over ([0-9]+) seconds" RUN_WHOLE_S
    tests/README.md "A run lasts over ([0-9]+) s by design" RUN_WHOLE_S
    tests/README.md "without the program's ([0-9]+) seconds" RUN_WHOLE_S
    docs/development.md "a ([0-9]+)-second run" RUN_WHOLE_S
    tests/README.md "character k at k × ([0-9]+) ms" PAUSE_MS
    tests/README.md "With the program's pause of ([0-9]+) ms" PAUSE_MS
    tests/README.md "exactly one sleep of ([0-9]+) ms" PAUSE_MS
    tests/README.md "one wait of ([0-9]+) ms" PAUSE_MS
    bench/README.md "each followed by a ([0-9]+) ms sleep" PAUSE_MS
    bench/README.md "`pv -qL ([0-9]+)`" RATE
    bench/README.md "`printf` and `sleep ([0-9.]+)`" PAUSE_S
    bench/README.md "`time.sleep\\(([0-9.]+)\\)`" PAUSE_S
    bench/README.md "the ([0-9]+) intervals between characters" INTERVALS
    bench/README.md "the mean interval less ([0-9]+) ms" PAUSE_MS
    bench/README.md "the intervals under ([0-9]+) ms" HALF_PAUSE_MS
    bench/README.md "work of ([0-9]+) terminal writes" CHARACTERS
    # The results: each row's count of intervals, and its median interval.
    bench/README.md "\n\\| [a-z0-9]+ \\| [0-9.]+ \\| ([0-9]+) \\|" =INTERVALS
    bench/README.md "\n\\| [a-z0-9]+ \\| [0-9.]+ \\| [0-9]+ \\| ([0-9.]+) \\|" ~PAUSE_MS)

set(stale "")

# The line of <text> on which <offset> falls.
function(line_at text offset out)
    string(SUBSTRING "${text}" 0 ${offset} before)
    string(REGEX MATCHALL "\n" breaks "${before}")
    list(LENGTH breaks breaks)
    math(EXPR line "${breaks} + 1")
    set(${out} ${line} PARENT_SCOPE)
endfunction()

# Whether <found> is the figure <want>: exactly, or for ~ within 15 %.
function(agrees found want near out)
    set(ok FALSE)
    if(NOT near)
        if(found STREQUAL want)
            set(ok TRUE)
        endif()
    elseif(found MATCHES "^([0-9]+)")
        math(EXPR off "(${CMAKE_MATCH_1} - ${want}) * 100")
        math(EXPR allowed "${want} * 15")
        if(off LESS_EQUAL allowed AND off GREATER_EQUAL -${allowed})
            set(ok TRUE)
        endif()
    endif()
    set(${out} ${ok} PARENT_SCOPE)
endfunction()

# Every match of one row, each named where it disagrees.
function(check_row file pattern figure)
    file(READ ${ROOT}/${file} text)
    string(REPLACE " " "[ \n]+" regex "${pattern}")
    string(REGEX REPLACE "^[~=]" "" name "${figure}")
    set(near FALSE)
    set(measured FALSE)
    if(figure MATCHES "^~")
        set(near TRUE)
    elseif(figure MATCHES "^=")
        set(measured TRUE)
    endif()
    set(want "${E_${name}}")
    set(rest "${text}")
    set(offset 0)
    set(seen 0)
    while(TRUE)
        string(REGEX MATCH "${regex}" matched "${rest}")
        if(matched STREQUAL "")
            break()
        endif()
        set(found "${CMAKE_MATCH_1}")
        string(FIND "${rest}" "${matched}" at)
        math(EXPR seen "${seen} + 1")
        agrees("${found}" "${want}" ${near} ok)
        if(NOT ok)
            # A row that starts at a line break names the line after it.
            string(REGEX REPLACE "^\n" "" shown "${matched}")
            string(LENGTH "${matched}" before)
            string(LENGTH "${shown}" after)
            math(EXPR where "${offset} + ${at} + ${before} - ${after}")
            line_at("${text}" ${where} line)
            string(STRIP "${matched}" shown)
            string(REGEX REPLACE "[ \n]+" " " shown "${shown}")
            if(near)
                set(mend "was measured with another pause: measure it again (about ${want})")
            elseif(measured)
                set(mend "was measured with another message or pause: measure it again")
                string(APPEND mend " (it should say ${want})")
            else()
                set(mend "should say ${want}")
            endif()
            set(stale "${stale}\n  ${file}:${line}: \"${shown}\": ${found} ${mend} (${name})")
        endif()
        string(LENGTH "${matched}" length)
        math(EXPR skip "${at} + ${length}")
        string(SUBSTRING "${rest}" ${skip} -1 rest)
        math(EXPR offset "${offset} + ${skip}")
    endwhile()
    if(seen EQUAL 0)
        set(stale "${stale}\n  ${file}: no text \"${pattern}\" to hold the ${name}: mend the text or this row")
    endif()
    set(stale "${stale}" PARENT_SCOPE)
endfunction()

set(count 0)
while(rows)
    list(POP_FRONT rows file pattern figure)
    check_row(${file} "${pattern}" ${figure})
    math(EXPR count "${count} + 1")
endwhile()

# The README's copy of the message, line for line.
file(READ ${ROOT}/README.md readme)
set(fence "\nThe message:\n\n```text\n")
string(FIND "${readme}" "${fence}" start)
if(start EQUAL -1)
    set(stale "${stale}\n  README.md: no \"The message:\" and its ```text block")
else()
    string(LENGTH "${fence}" length)
    math(EXPR start "${start} + ${length}")
    line_at("${readme}" ${start} first)
    string(SUBSTRING "${readme}" ${start} -1 block)
    string(FIND "${block}" "\n```" end)
    string(SUBSTRING "${block}" 0 ${end} block)
    # Semicolons would split the lists of lines.
    string(REPLACE ";" "<semicolon>" shown "${block}")
    string(REPLACE ";" "<semicolon>" want "${E_MESSAGE}")
    string(REPLACE "\n" ";" shown "${shown}")
    string(REPLACE "\n" ";" want "${want}")
    list(LENGTH shown lines)
    list(LENGTH want wanted)
    foreach(index RANGE 0 ${wanted})
        set(a "(no line)")
        set(b "(no line)")
        if(index LESS lines)
            list(GET shown ${index} a)
        endif()
        if(index LESS wanted)
            list(GET want ${index} b)
        endif()
        if(NOT a STREQUAL b)
            math(EXPR line "${first} + ${index}")
            string(REPLACE "<semicolon>" ";" a "${a}")
            string(REPLACE "<semicolon>" ";" b "${b}")
            set(stale "${stale}\n  README.md:${line}: \"${a}\" should say \"${b}\" (the message)")
        endif()
    endforeach()
endif()

# The pictures of docs/: each was made from a run, and says beside it, in
# <picture>.recorded-with, the pause and the message it was made with (a
# pause line, "message", then the message and a line break).
file(GLOB pictures RELATIVE ${ROOT} ${ROOT}/docs/*.svg ${ROOT}/docs/*.png)
list(SORT pictures)
foreach(picture IN LISTS pictures)
    set(beside ${ROOT}/${picture}.recorded-with)
    if(NOT EXISTS ${beside})
        set(stale "${stale}\n  ${picture}: no ${picture}.recorded-with beside it")
        continue()
    endif()
    file(READ ${beside} recorded)
    if(NOT recorded MATCHES "^pause ([0-9]+) ms\nmessage\n(.*)\n$")
        string(APPEND stale "\n  ${picture}.recorded-with: not \"pause <ms> ms\", "
               "\"message\", the message")
    else()
        set(mend "make it again, and its .recorded-with (docs/development.md says how)")
        if(NOT CMAKE_MATCH_1 STREQUAL E_PAUSE_MS)
            string(APPEND stale "\n  ${picture}: made with a pause of ${CMAKE_MATCH_1} ms, "
                   "not ${E_PAUSE_MS}: ${mend}")
        endif()
        if(NOT CMAKE_MATCH_2 STREQUAL E_MESSAGE)
            set(stale "${stale}\n  ${picture}: made with another message: ${mend}")
        endif()
    endif()
endforeach()

if(stale)
    message(FATAL_ERROR "the documents disagree with expected/ (pause ${E_PAUSE_MS} ms, "
                        "${E_CHARACTERS} characters):${stale}")
endif()
message(STATUS "the README's message and the figures of ${count} rows agree with expected/")
