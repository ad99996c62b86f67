include_guard(GLOBAL)
include(${CMAKE_CURRENT_LIST_DIR}/GreetingUnavailable.cmake)

# The documents, checked by a Markdown linter (markdown-check) with the
# rules of .mdlrc; their links are checked by a test.
file(GLOB GREETING_DOCUMENTS CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/*.md ${PROJECT_SOURCE_DIR}/docs/*.md ${PROJECT_SOURCE_DIR}/tests/*.md
    ${PROJECT_SOURCE_DIR}/packaging/*.md ${PROJECT_SOURCE_DIR}/bench/*.md)
find_program(GREETING_MDL mdl)
if(GREETING_MDL)
    add_custom_target(markdown-check
        COMMAND ${GREETING_MDL} ${GREETING_DOCUMENTS}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} # where .mdlrc is
        COMMENT "Checking the documents' Markdown"
        VERBATIM)
else()
    set(why "no mdl (Debian package ruby-mdl)")
    greeting_unavailable("The documents' Markdown will not be checked: ${why}")
    add_custom_target(markdown-check
        COMMAND ${CMAKE_COMMAND} -E echo "markdown-check not run: ${why}" VERBATIM)
endif()

# The layout of the sources, checked against .clang-format (format-check) or
# applied (format). The other checks run on every source as it is compiled,
# through CMAKE_CXX_CLANG_TIDY and CMAKE_CXX_CPPCHECK, which the tidy and
# cppcheck presets set. cppcheck is told to leave out unusedStructMember in
# tests/, since it does not see the case tables' fields being read through
# GetParam(), and useStlAlgorithm, which is a matter of taste.
find_program(GREETING_CLANG_FORMAT clang-format)
if(NOT GREETING_CLANG_FORMAT)
    set(why "no clang-format (Debian package clang-format)")
    greeting_unavailable("The layout of the sources will not be checked: ${why}")
    foreach(target format-check format)
        add_custom_target(${target} COMMAND ${CMAKE_COMMAND} -E echo "${target} not run: ${why}"
                          VERBATIM)
    endforeach()
    return()
endif()
# Recursive: harness/*.hpp takes the headers of both storeys of the harness too.
file(GLOB_RECURSE greeting_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/*.cpp
    ${PROJECT_SOURCE_DIR}/harness/*.cpp ${PROJECT_SOURCE_DIR}/harness/*.hpp
    ${PROJECT_SOURCE_DIR}/expected/*.hpp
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
