# Run by CPack once it has made the packages (CPACK_POST_BUILD_SCRIPTS):
# what the archives' headers say of the files they were made from is the
# project's, not the builder's, so that the same sources make the same
# bytes whoever builds them, under any umask. Each such field is written
# over in place, with dd; no checksum covers it.
cmake_policy(VERSION 3.25)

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

# A little-endian number of `bytes` bytes at byte `at` of `hex` (a file
# read as hexadecimal), in `out`.
function(number_at hex at bytes out)
    set(value 0)
    math(EXPR last "${bytes} - 1")
    foreach(i RANGE ${last} 0 -1)
        math(EXPR digit_at "(${at} + ${i}) * 2")
        string(SUBSTRING "${hex}" ${digit_at} 2 byte)
        math(EXPR value "${value} * 256 + 0x${byte}")
    endforeach()
    set(${out} ${value} PARENT_SCOPE)
endfunction()

# `count` bytes of `package` from byte `at` become 0.
function(zero_bytes package at count)
    if(count GREATER 0)
        string(REPEAT "\\0" ${count} zeros)
        write_over(${package} ${at} "${zeros}")
    endif()
endfunction()

# The 0x7875 field among the extra fields from byte `fields` to byte `end`
# of `package` (read as `hex`): its user and its group become 0. Each field
# is an ID and a length of 2 bytes each, then its data: version 1, then the
# user and the group, each after a byte that gives its size (4 as CPack
# writes them).
function(zero_owner package hex fields end)
    while(fields LESS end)
        number_at("${hex}" ${fields} 2 id)
        number_at("${hex}" "${fields} + 2" 2 length)
        if(id EQUAL 0x7875)
            number_at("${hex}" "${fields} + 5" 1 user_size)
            math(EXPR group_size_at "${fields} + 6 + ${user_size}")
            number_at("${hex}" ${group_size_at} 1 group_size)
            math(EXPR sizes "3 + ${user_size} + ${group_size}")
            if(NOT length EQUAL sizes)
                message(FATAL_ERROR "${package}: an owner field at byte ${fields} that does not "
                                    "add up (${length} bytes)")
            endif()
            math(EXPR user_at "${fields} + 6")
            zero_bytes(${package} ${user_at} ${user_size})
            math(EXPR group_at "${group_size_at} + 1")
            zero_bytes(${package} ${group_at} ${group_size})
        endif()
        math(EXPR fields "${fields} + 4 + ${length}")
    endwhile()
endfunction()

# The zip's `what` is at byte `at`, where its 4-byte signature says so.
function(expect_signature package hex at signature what)
    number_at("${hex}" ${at} 4 found)
    if(NOT found EQUAL signature)
        message(FATAL_ERROR "${package}: no ${what} at byte ${at}, where the zip has it")
    endif()
endfunction()

# A .zip: CPack records the owner of each file packed, the builder's user
# and group, in a Unix extra field (0x7875) of each file's local header and
# again of its entry in the central directory; each becomes root's, 0. The
# headers are found as an unzipper finds them: the end record (PK\5\6,
# the last 22 bytes: CPack writes no comment) gives the number of entries
# at 10 and where the directory starts at 16; an entry (PK\1\2) has the
# lengths of its name, extra fields and comment at 28, 30 and 32, its local
# header's place at 42, and its fields from 46 on after the name; a local
# header (PK\3\4) the lengths of its name and fields at 26 and 28, and its
# fields from 30 on after the name.
function(give_files_to_root package)
    file(READ ${package} hex HEX)
    string(LENGTH "${hex}" digits)
    math(EXPR record "${digits} / 2 - 22")
    expect_signature(${package} "${hex}" ${record} 0x06054b50 "end record")
    number_at("${hex}" "${record} + 10" 2 entries)
    number_at("${hex}" "${record} + 16" 4 entry)
    foreach(each RANGE 1 ${entries})
        expect_signature(${package} "${hex}" ${entry} 0x02014b50 "directory entry")
        number_at("${hex}" "${entry} + 28" 2 name)
        number_at("${hex}" "${entry} + 30" 2 extra)
        number_at("${hex}" "${entry} + 32" 2 comment)
        number_at("${hex}" "${entry} + 42" 4 local)
        math(EXPR fields "${entry} + 46 + ${name}")
        math(EXPR end "${fields} + ${extra}")
        zero_owner(${package} "${hex}" ${fields} ${end})
        number_at("${hex}" "${local} + 26" 2 local_name)
        number_at("${hex}" "${local} + 28" 2 local_extra)
        math(EXPR local_fields "${local} + 30 + ${local_name}")
        math(EXPR local_end "${local_fields} + ${local_extra}")
        zero_owner(${package} "${hex}" ${local_fields} ${local_end})
        math(EXPR entry "${end} + ${comment}")
    endforeach()
endfunction()

foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.deb$")
        give_members_their_mode(${package})
    elseif(package MATCHES "\\.zip$")
        give_files_to_root(${package})
    endif()
endforeach()
