include_guard(GLOBAL)

# What a build cannot do for want of a tool, said where someone asked for
# it: a warning in the builds of the test suite and of the packages, a note
# in a build of the program alone.
function(greeting_unavailable text)
    if(BUILD_TESTING OR GREETING_CROSS_PACKAGES)
        message(WARNING "${text}")
    else()
        message(STATUS "${text}")
    endif()
endfunction()
