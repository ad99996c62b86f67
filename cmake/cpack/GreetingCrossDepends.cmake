# The Depends of a cross-built .deb, run by CPack before it packs
# (CPACK_PRE_BUILD_SCRIPTS). dpkg-shlibdeps cannot work them out here: it
# knows this machine's libraries, and the cross compiler's copies of the
# target's come without their symbols files. So the versions are read off
# the program itself, its version references (objdump -p), and mapped to
# packages as those symbols files map them: GLIBC_2.34 needs libc6 2.34,
# GCC_3.0 libgcc-s1 3.0, and a libstdc++ version what Debian's symbols file
# of libstdc++6 says of it (the same on every architecture).

if(NOT CPACK_GENERATOR STREQUAL "DEB")
    return()
endif()
set(program ${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}/${CPACK_GREETING_BINDIR}/greeting)
# In the C locale: objdump speaks the builder's language (in French, its
# "Version References" are "Références de version"), which is not read here.
execute_process(COMMAND ${CMAKE_COMMAND} -E env LC_ALL=C ${CPACK_GREETING_OBJDUMP} -p ${program}
                OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "cannot read the version references of ${program}")
endif()
file(STRINGS ${CPACK_GREETING_LIBSTDCXX_SYMBOLS} libstdcxx_symbols REGEX "@(GLIBCXX|CXXABI)_")

# The Debian version that provides `tag` of libstdc++, the highest any of its
# symbols is given, architecture-bound ones left out.
function(libstdcxx_version tag out)
    set(found "")
    foreach(line IN LISTS libstdcxx_symbols)
        if(line MATCHES "^ [^ (]+@${tag} ([0-9][^ ]*)$" AND CMAKE_MATCH_1 VERSION_GREATER found)
            set(found ${CMAKE_MATCH_1})
        endif()
    endforeach()
    if(NOT found)
        message(FATAL_ERROR "libstdc++6's symbols file knows no ${tag}")
    endif()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

# The package and version that provide `tag` of `library`.
function(provider library tag out_package out_version)
    if(library MATCHES "^(libc|libm)\\.so\\.6$|^ld-linux-.*\\.so\\.[0-9]+$" AND tag MATCHES "^GLIBC_(.+)$")
        set(package libc6)
        set(version ${CMAKE_MATCH_1})
    elseif(library STREQUAL "libgcc_s.so.1" AND tag MATCHES "^GCC_(.+)$")
        set(package libgcc-s1)
        set(version ${CMAKE_MATCH_1})
    elseif(library STREQUAL "libstdc++.so.6")
        set(package libstdc++6)
        libstdcxx_version(${tag} version)
    else()
        message(FATAL_ERROR "no Debian package known to provide ${tag} of ${library}")
    endif()
    set(${out_package} ${package} PARENT_SCOPE)
    set(${out_version} ${version} PARENT_SCOPE)
endfunction()

# "  required from libc.so.6:" and then its lines "    0x06969194 0x00 05 GLIBC_2.34".
string(REPLACE "\n" ";" lines "${dump}")
set(library "")
set(packages "")
foreach(line IN LISTS lines)
    if(line MATCHES "^  required from (.+):$")
        set(library ${CMAKE_MATCH_1})
    elseif(library AND line MATCHES "^    0x[0-9a-f]+ 0x[0-9a-f]+ [0-9]+ ([^ ]+)$")
        provider(${library} ${CMAKE_MATCH_1} package version)
        list(APPEND packages ${package})
        if(NOT DEFINED needs_${package} OR version VERSION_GREATER needs_${package})
            set(needs_${package} ${version})
        endif()
    else()
        set(library "")
    endif()
endforeach()

list(REMOVE_DUPLICATES packages)
list(SORT packages)
set(depends "")
foreach(package IN LISTS packages)
    list(APPEND depends "${package} (>= ${needs_${package}})")
endforeach()
list(JOIN depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)
message(STATUS "Depends of the cross-built package: ${CPACK_DEBIAN_PACKAGE_DEPENDS}")
