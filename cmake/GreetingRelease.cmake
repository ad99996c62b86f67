# What the release is, read from the sources once for the packages, the
# manual page and the Windows resources: who holds the copyright, as the
# licence says, and the date of the release, as the changelog's top entry
# says.
include_guard(GLOBAL)
# Read at configure time, so a change to either configures the build again
# (the sub-builds' too, whose RPM changelog would otherwise stay as it was).
set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
             ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/packaging/changelog)

file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright_line REGEX "^Copyright " LIMIT_COUNT 1)
string(REGEX REPLACE "^Copyright (\\([cC]\\) )?" "" GREETING_COPYRIGHT "${copyright_line}")

# Days since 1970-01-01 of a date in the proleptic Gregorian calendar.
function(greeting_days_since_epoch year month day out)
    if(month LESS_EQUAL 2)
        math(EXPR year "${year} - 1")
        math(EXPR month "${month} + 9")
    else()
        math(EXPR month "${month} - 3")
    endif()
    math(EXPR era "${year} / 400")
    math(EXPR year_of_era "${year} - ${era} * 400")
    math(EXPR day_of_year "(153 * ${month} + 2) / 5 + ${day} - 1")
    math(EXPR day_of_era "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
    math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
    set(${out} ${days} PARENT_SCOPE)
endfunction()

# The changelog's top entry ends in " -- Name <address>  Sun, 20 Dec 2026 00:00:00 +0000".
file(STRINGS ${PROJECT_SOURCE_DIR}/packaging/changelog trailer REGEX "^ -- " LIMIT_COUNT 1)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
if(NOT trailer MATCHES
   "  [A-Z][a-z][a-z], ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ([0-9]+):([0-9]+):([0-9]+) ([-+])([0-9][0-9])([0-9][0-9])$")
    message(FATAL_ERROR "packaging/changelog: no date in its top entry's last line: ${trailer}")
endif()
set(day ${CMAKE_MATCH_1})
list(FIND months ${CMAKE_MATCH_2} month)
math(EXPR month "${month} + 1")
greeting_days_since_epoch(${CMAKE_MATCH_3} ${month} ${day} days)
set(sign ${CMAKE_MATCH_7})
math(EXPR offset "${CMAKE_MATCH_8} * 3600 + ${CMAKE_MATCH_9} * 60")
if(sign STREQUAL "+")
    math(EXPR offset "0 - ${offset}") # the time is that much ahead of UTC
endif()
math(EXPR GREETING_RELEASE_EPOCH
     "${days} * 86400 + ${CMAKE_MATCH_4} * 3600 + ${CMAKE_MATCH_5} * 60 + ${CMAKE_MATCH_6} + ${offset}")

# The same moment as a date, for the manual page: in UTC, as the packages'
# time stamps are. CMake reads the moment of a time stamp from SOURCE_DATE_EPOCH.
set(saved_epoch "$ENV{SOURCE_DATE_EPOCH}")
set(ENV{SOURCE_DATE_EPOCH} ${GREETING_RELEASE_EPOCH})
string(TIMESTAMP GREETING_RELEASE_DATE "%Y-%m-%d" UTC)
set(ENV{SOURCE_DATE_EPOCH} "${saved_epoch}")
