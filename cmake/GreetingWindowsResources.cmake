# The .exe says what it is, in one resource file: its icon, its manifest and
# its version, the last from project(). The resource file and what it names
# lie side by side in the build folder, where each compiler finds them.
include_guard(GLOBAL)
enable_language(RC)
set(resources ${PROJECT_BINARY_DIR}/packaging)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/greeting.rc.in ${resources}/greeting.rc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/greeting.manifest
               ${resources}/greeting.manifest @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/greeting.ico ${resources}/greeting.ico COPYONLY)
if(MINGW)
    # windres hands its preprocessor one command line, through a shell, with
    # the resource file's path in it, and its include folders: a path of the
    # project's there would be the shell's to expand ($, a backquote). Run in
    # the resource file's folder and given its bare name, windres puts no
    # path of ours on that line; it looks for the icon and the manifest
    # beside the file.
    add_custom_command(OUTPUT ${resources}/greeting.res.obj
        COMMAND ${CMAKE_RC_COMPILER} --output-format=coff greeting.rc greeting.res.obj
        WORKING_DIRECTORY ${resources}
        DEPENDS ${resources}/greeting.rc ${resources}/greeting.manifest ${resources}/greeting.ico
        COMMENT "Building the .exe's resources"
        VERBATIM)
    target_sources(greeting PRIVATE ${resources}/greeting.res.obj)
else()
    target_sources(greeting PRIVATE ${resources}/greeting.rc)
    target_include_directories(greeting PRIVATE $<$<COMPILE_LANGUAGE:RC>:${resources}>)
endif()
# Visual C++ would add a manifest of its own beside ours.
target_link_options(greeting PRIVATE $<$<CXX_COMPILER_ID:MSVC>:/MANIFEST:NO>)
