# The copy that the second build of the reproducibility test is made from
# holds the sources and nothing else. The tree is laid out as a developer's
# might be: the sources, a build folder inside it under another name than
# build/ (itself holding such a copy), an IDE's build folder, a stray file.
# It works in WORK, an empty folder that its caller made for it and removes.
#   cmake -D WORK=<dir> -P copy_sources_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/GreetingSources.cmake)

greeting_expect_empty_folder(${WORK})
set(tree ${WORK}/tree)
set(copy ${WORK}/copy)
foreach(name IN LISTS GREETING_SOURCE_FILES)
    file(WRITE ${tree}/${name} "${name}\n")
endforeach()
foreach(name IN LISTS GREETING_SOURCE_FOLDERS)
    file(WRITE ${tree}/${name}/source.txt "${name}\n")
endforeach()
set(intruders out/CMakeCache.txt out/tests/reproducible-greeting_release-Ab12Cd/source/CMakeLists.txt
              cmake-build-debug/CMakeCache.txt notes.txt .git/HEAD)
foreach(name IN LISTS intruders)
    file(WRITE ${tree}/${name} "not a source\n")
endforeach()

greeting_copy_sources(${tree} ${copy})

set(wrong "")
foreach(name IN LISTS GREETING_SOURCE_FILES)
    if(NOT EXISTS ${copy}/${name})
        string(APPEND wrong "\n  missing: ${name}")
    endif()
endforeach()
foreach(name IN LISTS GREETING_SOURCE_FOLDERS)
    if(NOT EXISTS ${copy}/${name}/source.txt)
        string(APPEND wrong "\n  missing: ${name}/source.txt")
    endif()
endforeach()
foreach(name IN LISTS intruders)
    string(REGEX REPLACE "/.*" "" top ${name})
    if(EXISTS ${copy}/${top})
        string(APPEND wrong "\n  copied though not a source: ${top}")
    endif()
endforeach()
if(wrong)
    message(FATAL_ERROR "the copy of ${tree} in ${copy} is wrong:${wrong}")
endif()
