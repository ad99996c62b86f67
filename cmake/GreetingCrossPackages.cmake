# The package preset makes every package at once: this build's own, and
# those of the cross builds whose compilers this machine has, all in this
# build's folder.
include_guard(GLOBAL)
if(GREETING_CROSS_PACKAGES AND NOT CMAKE_CROSSCOMPILING)
    include(${CMAKE_CURRENT_LIST_DIR}/GreetingBuilds.cmake)
    foreach(system WINDOWS ARM64)
        string(TOLOWER ${system} folder)
        greeting_add_cross_build(${system} greeting_package_${folder} ${PROJECT_BINARY_DIR}/${folder}
                                 ${PROJECT_BINARY_DIR})
        if(NOT TARGET greeting_package_${folder})
            message(WARNING "No ${folder} package is made: no cross compiler "
                            "(Debian package ${GREETING_${system}_PACKAGE})")
        endif()
    endforeach()
endif()
