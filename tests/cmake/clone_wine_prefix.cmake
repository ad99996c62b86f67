# Makes a Wine prefix from another one, cheaply. A prefix of its own has a
# wineserver of its own. The modules, which Wine only ever reads, are hard
# links to the original's (most of its 700 MB), or copies where the two are
# on different file systems; everything else is a copy, the registry above
# all, which wineserver rewrites in place. Its links (the drive letters) stay
# links. The name of the server's folder in the temporary folder (the file
# "wineserver") is kept: the programs of a new prefix that start at the
# same moment would each make up a name of their own, and miss each other.
# Run with another TMPDIR, the server there is another folder all the same.
#   cmake -D FROM=<prefix> -D TO=<new prefix> -P clone_wine_prefix.cmake

# Its policies, above all: a link to a folder (Z: is the whole file system)
# is not followed into.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${TO})
file(MAKE_DIRECTORY ${TO})
file(GLOB_RECURSE entries LIST_DIRECTORIES TRUE RELATIVE ${FROM} ${FROM}/*)
foreach(entry IN LISTS entries) # a folder comes before what it holds
    set(from ${FROM}/${entry})
    set(to ${TO}/${entry})
    if(IS_SYMLINK ${from})
        file(READ_SYMLINK ${from} target)
        file(CREATE_LINK ${target} ${to} SYMBOLIC)
    elseif(IS_DIRECTORY ${from})
        file(MAKE_DIRECTORY ${to})
    elseif(entry MATCHES "\\.(dll|exe|drv|sys|ocx|cpl|acm|ax|tlb|ds|nls)$")
        file(CREATE_LINK ${from} ${to} COPY_ON_ERROR)
    else()
        file(COPY_FILE ${from} ${to})
    endif()
endforeach()
