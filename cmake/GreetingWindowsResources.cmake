# The .exe says what it is, in one resource file: its icon, its manifest and
# its version, the last from project().
include_guard(GLOBAL)
enable_language(RC)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/greeting.rc.in
               ${PROJECT_BINARY_DIR}/packaging/greeting.rc @ONLY)
configure_file(${PROJECT_SOURCE_DIR}/packaging/windows/greeting.manifest
               ${PROJECT_BINARY_DIR}/packaging/greeting.manifest @ONLY)
target_sources(greeting PRIVATE ${PROJECT_BINARY_DIR}/packaging/greeting.rc)
# Where the resource compiler finds the icon and the manifest.
target_include_directories(greeting PRIVATE
    $<$<COMPILE_LANGUAGE:RC>:${PROJECT_SOURCE_DIR}/packaging/windows ${PROJECT_BINARY_DIR}/packaging>)
# Visual C++ would add a manifest of its own beside ours.
target_link_options(greeting PRIVATE $<$<CXX_COMPILER_ID:MSVC>:/MANIFEST:NO>)
