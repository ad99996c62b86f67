# This project built again, as a release, in a folder of its own and packed
# there: natively, or cross-built for another system. The packaging preset
# makes its Windows and arm64 packages this way, and the test suite the
# packages and programs it checks.
include(ExternalProject)

# greeting_add_build(<name> BINARY_DIR <dir> PACKAGES <dir> [TOOLCHAIN <file>] [FRESH])
# The target <name> builds it in BINARY_DIR and packs it into PACKAGES, which
# FRESH empties first (of a package of another version, say). Its
# configure arguments are kept as the target's GREETING_ARGUMENTS, so that
# the build can be made again elsewhere exactly as here.
function(greeting_add_build name)
    cmake_parse_arguments(PARSE_ARGV 1 arg "FRESH" "BINARY_DIR;PACKAGES;TOOLCHAIN" "")
    set(arguments -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
                  -DCMAKE_COMPILE_WARNING_AS_ERROR=${CMAKE_COMPILE_WARNING_AS_ERROR})
    if(arg_TOOLCHAIN)
        list(APPEND arguments -DCMAKE_TOOLCHAIN_FILE=${arg_TOOLCHAIN})
    else()
        list(APPEND arguments -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER})
    endif()
    set(pack ${CMAKE_CPACK_COMMAND} --config <BINARY_DIR>/CPackConfig.cmake -B ${arg_PACKAGES})
    if(arg_FRESH)
        set(install INSTALL_COMMAND ${CMAKE_COMMAND} -E rm -rf ${arg_PACKAGES} COMMAND ${pack})
    else()
        set(install INSTALL_COMMAND ${pack})
    endif()
    ExternalProject_Add(${name}
        SOURCE_DIR ${PROJECT_SOURCE_DIR}
        BINARY_DIR ${arg_BINARY_DIR}
        CMAKE_ARGS ${arguments}
        BUILD_ALWAYS ON
        ${install}
        # cpack leaves its work files beside the packages.
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${arg_PACKAGES}/_CPack_Packages)
    set_target_properties(${name} PROPERTIES
        GREETING_ARGUMENTS "${arguments}"
        GREETING_BINARY_DIR ${arg_BINARY_DIR}
        GREETING_PACKAGES ${arg_PACKAGES})
endfunction()

# The cross compilers, where this machine has them.
find_program(GREETING_MINGW_CXX x86_64-w64-mingw32-g++-posix)
set(GREETING_MINGW_TOOLCHAIN ${CMAKE_CURRENT_LIST_DIR}/toolchains/mingw-w64-x86_64.cmake)
