# The project's sources: what a build of it reads, and all that the second
# build of the reproducibility test is made from. Whatever else lies in the
# tree stays behind, a build folder of any name or a stray file.
include_guard(GLOBAL)
set(GREETING_SOURCE_FILES CMakeLists.txt LICENSE README.md greeting.1.in)
set(GREETING_SOURCE_FOLDERS src cmake packaging expected harness bench)

# greeting_copy_sources(<from> <to>): the sources of the tree <from>, in <to>.
function(greeting_copy_sources from to)
    file(REMOVE_RECURSE "${to}")
    file(MAKE_DIRECTORY "${to}")
    foreach(name IN LISTS GREETING_SOURCE_FILES GREETING_SOURCE_FOLDERS)
        file(COPY "${from}/${name}" DESTINATION "${to}")
    endforeach()
endfunction()

# greeting_expect_empty_folder(<dir>): a script's work folder, made for it,
# is there and empty; the script works in nothing else.
function(greeting_expect_empty_folder dir)
    file(GLOB held "${dir}/*")
    if(NOT IS_DIRECTORY "${dir}" OR held)
        message(FATAL_ERROR "not an empty folder made for this run: \"${dir}\"")
    endif()
endfunction()
