# Run by CPack once it has made the packages (CPACK_POST_BUILD_SCRIPTS):
# what the archives' headers say of the files they were made from is the
# project's, not the builder's, so that the same sources make the same
# bytes whoever builds them, under any umask. Each such field is written
# over in place, with dd; no checksum covers it.

# The bytes at `offset` of `file` become `text`, octal escapes and all.
function(write_over file offset text)
    execute_process(COMMAND sh -c "printf '${text}' | dd of=\"$0\" bs=1 seek=$1 conv=notrunc status=none"
                            ${file} ${offset}
                    COMMAND_ERROR_IS_FATAL ANY)
endfunction()

# A .deb: CPack gives its three members the modes that the umask gave its
# work files (0600 under `umask 077`); each gets 0644, as dpkg-deb gives
# them. An ar archive is "!<arch>\n", then for each member a header of 60
# characters (the mode in octal from its 40th, the size from its 48th)
# and the member, padded to an even length.
function(give_members_their_mode package)
    file(SIZE ${package} size)
    set(at 8)
    while(at LESS size)
        file(READ ${package} header OFFSET ${at} LIMIT 60)
        string(SUBSTRING "${header}" 48 10 length)
        string(STRIP "${length}" length)
        math(EXPR mode_at "${at} + 40")
        write_over(${package} ${mode_at} "100644  ")
        math(EXPR at "${at} + 60 + ${length} + ${length} % 2")
    endwhile()
endfunction()

# A .zip: CPack records the owner of each file packed, the builder's user
# and group, in a Unix extra field (ID 0x7875, 11 bytes: version 1, then a
# 4-byte user and a 4-byte group, each after its size), in each local header
# and again in the central directory; each becomes root's, 0.
function(give_files_to_root package)
    file(READ ${package} bytes HEX)
    set(start "75780b000104") # ID, size, version, the user's size: the user follows
    set(from 0)
    while(TRUE)
        string(SUBSTRING "${bytes}" ${from} -1 rest)
        string(FIND "${rest}" "${start}" found)
        if(found EQUAL -1)
            break()
        endif()
        math(EXPR at "${from} + ${found}")
        math(EXPR from "${at} + 1")
        math(EXPR odd "${at} % 2")
        if(odd)
            continue() # not on a byte's boundary
        endif()
        math(EXPR user_at "${at} / 2 + 6")
        math(EXPR group_at "${at} / 2 + 11")
        write_over(${package} ${user_at} "\\0\\0\\0\\0")
        write_over(${package} ${group_at} "\\0\\0\\0\\0")
    endwhile()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.deb$")
        give_members_their_mode(${package})
    elseif(package MATCHES "\\.zip$")
        give_files_to_root(${package})
    endif()
endforeach()
