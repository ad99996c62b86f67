# Packs a build of greeting_add_build() into its packages folder, each
# package whole: cpack makes them in a folder of their own beside the build,
# and each is then moved into place with a rename, which replaces the old
# one at once, so that whoever reads the folder meanwhile (a test case)
# finds the old package or the new one, never none or half of one. With
# FRESH the folder is this build's alone: whatever else it held (a package
# of another version) goes, once the new ones are in. With PUBLISH, the
# build's program and its object code are put in that folder the same way,
# for readers that a relinking linker, which writes the program afresh in
# the build, would meet half-written; and for a build packed for Linux, its
# installed tree as a tarball, installed.tar, which a reader packs again
# with no part of the build to read. Run as a script:
#   cmake -D CONFIG=<binary dir>/CPackConfig.cmake -D PACKAGES=<dir> [-D FRESH=ON]
#         [-D PUBLISH=<dir>] -P GreetingPack.cmake
cmake_minimum_required(VERSION 3.25)

cmake_path(GET CONFIG PARENT_PATH binary_dir)
set(packing ${binary_dir}/packing) # on the packages' file system, for the rename
file(REMOVE_RECURSE ${packing})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} --config ${CONFIG} -B ${packing}
                COMMAND_ERROR_IS_FATAL ANY)

# The packages are the files cpack leaves at the top; its work files lie
# below.
file(GLOB made LIST_DIRECTORIES false RELATIVE ${packing} ${packing}/*)
if(NOT made)
    message(FATAL_ERROR "cpack made no package in ${packing}")
endif()
file(MAKE_DIRECTORY ${PACKAGES})
foreach(package IN LISTS made)
    file(RENAME ${packing}/${package} ${PACKAGES}/${package})
    message(STATUS "Packed: ${PACKAGES}/${package}")
endforeach()

if(FRESH)
    file(GLOB held LIST_DIRECTORIES true RELATIVE ${PACKAGES} ${PACKAGES}/*)
    foreach(name IN LISTS held)
        if(NOT name IN_LIST made)
            file(REMOVE_RECURSE ${PACKAGES}/${name})
            message(STATUS "Removed: ${PACKAGES}/${name}")
        endif()
    endforeach()
endif()
file(REMOVE_RECURSE ${packing})

if(PUBLISH)
    file(MAKE_DIRECTORY ${PUBLISH})
    foreach(file IN ITEMS greeting greeting.exe CMakeFiles/greeting.dir/src/greeting.cpp.o)
        if(EXISTS ${binary_dir}/${file})
            cmake_path(GET file FILENAME name)
            file(COPY_FILE ${binary_dir}/${file} ${PUBLISH}/.${name}.new)
            file(RENAME ${PUBLISH}/.${name}.new ${PUBLISH}/${name})
        endif()
    endforeach()
    # Installed as the .deb and the .rpm install it, stripped, into /usr of
    # a folder beside the build, and tarred from there.
    include(${CONFIG})
    if("DEB" IN_LIST CPACK_GENERATOR)
        set(installed ${binary_dir}/installed)
        file(REMOVE_RECURSE ${installed})
        execute_process(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${installed}
                                ${CMAKE_COMMAND} --install ${binary_dir}
                                --prefix /usr --strip
                        OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
        execute_process(COMMAND ${CMAKE_COMMAND} -E tar cf ${PUBLISH}/.installed.tar.new .
                        WORKING_DIRECTORY ${installed} COMMAND_ERROR_IS_FATAL ANY)
        file(RENAME ${PUBLISH}/.installed.tar.new ${PUBLISH}/installed.tar)
        file(REMOVE_RECURSE ${installed})
    endif()
endif()
