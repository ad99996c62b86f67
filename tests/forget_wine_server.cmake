# Removes what a Wine prefix's wineserver, once it has ended, left in the
# temporary folder: Debian's Wine keeps the server's socket in a folder
# there, which the prefix's file "wineserver" names, and never removes it.
#   cmake -D PREFIX=<prefix> -P forget_wine_server.cmake
cmake_minimum_required(VERSION 3.25)
if(NOT EXISTS ${PREFIX}/wineserver)
    return()
endif()
file(STRINGS ${PREFIX}/wineserver name LIMIT_COUNT 1)
set(tmp "$ENV{TMPDIR}")
if("${tmp}" STREQUAL "")
    set(tmp /tmp)
endif()
if(name MATCHES "^[^/]+$" AND NOT name MATCHES "^\\.\\.?$")
    file(REMOVE_RECURSE ${tmp}/${name})
endif()
