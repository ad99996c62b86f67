# The layout of the sources, checked against .clang-format (format-check) or
# applied (format). The other checks run on every source as it is compiled,
# through CMAKE_CXX_CLANG_TIDY and CMAKE_CXX_CPPCHECK, which the tidy and
# cppcheck presets set. cppcheck is told to leave out unusedStructMember in
# tests/, since it does not see the case tables' fields being read through
# GetParam(), and useStlAlgorithm, which is a matter of taste.
find_program(GREETING_CLANG_FORMAT clang-format)
if(NOT GREETING_CLANG_FORMAT)
    set(why "no clang-format (Debian package clang-format)")
    message(WARNING "The layout of the sources will not be checked: ${why}")
    foreach(target format-check format)
        add_custom_target(${target} COMMAND ${CMAKE_COMMAND} -E echo "${target} not run: ${why}"
                          VERBATIM)
    endforeach()
    return()
endif()
file(GLOB_RECURSE greeting_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/*.cpp
    ${PROJECT_SOURCE_DIR}/harness/*.cpp ${PROJECT_SOURCE_DIR}/harness/*.hpp
    ${PROJECT_SOURCE_DIR}/tests/*.cpp ${PROJECT_SOURCE_DIR}/tests/*.hpp
    ${PROJECT_SOURCE_DIR}/bench/*.cpp ${PROJECT_SOURCE_DIR}/bench/*.hpp)
add_custom_target(format-check
    COMMAND ${GREETING_CLANG_FORMAT} --dry-run --Werror ${greeting_sources}
    COMMENT "Checking the layout of the sources against .clang-format"
    VERBATIM)
add_custom_target(format
    COMMAND ${GREETING_CLANG_FORMAT} -i ${greeting_sources}
    COMMENT "Laying out the sources as .clang-format says"
    VERBATIM)
