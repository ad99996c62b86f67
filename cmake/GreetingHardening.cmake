# The program built as Debian builds its own packages (dpkg-buildflags with
# hardening=+all), and so that the same sources make the same binary. Each
# flag is given only where the compiler and linker take it.
include_guard(GLOBAL)
include(CheckCXXCompilerFlag)
include(CheckLinkerFlag)
include(CheckPIESupported)

function(greeting_harden target)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
        return()
    endif()
    # Control-flow protection is of the processor: x86's marks of indirect
    # branches and shadow stacks, or arm64's pointer authentication and
    # branch targets.
    set(flags -fstack-protector-strong -fstack-clash-protection -Wdate-time)
    if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|i.86)$")
        list(APPEND flags -fcf-protection)
    elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
        list(APPEND flags -mbranch-protection=standard)
    endif()
    foreach(flag IN LISTS flags)
        string(MAKE_C_IDENTIFIER "GREETING_CXX${flag}" accepted)
        check_cxx_compiler_flag(${flag} ${accepted})
        if(${accepted})
            target_compile_options(${target} PRIVATE ${flag})
        endif()
    endforeach()
    # At the link too, for the toolchains (MinGW) whose protector is a
    # library of its own, libssp.
    if(GREETING_CXX_fstack_protector_strong)
        target_link_options(${target} PRIVATE -fstack-protector-strong)
    endif()
    # With the -Wformat=2 of every target of ours.
    target_compile_options(${target} PRIVATE -Werror=format-security)
    # Fortified calls need an optimised build.
    target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
    # No build path in the binary, wherever the sources and the build are.
    target_compile_options(${target} PRIVATE -ffile-prefix-map=${PROJECT_SOURCE_DIR}=.
                                             -ffile-prefix-map=${PROJECT_BINARY_DIR}=.)

    if(WIN32)
        # PE: address space randomisation (high-entropy too), no execution
        # of data, and no link time in the header.
        set(link_flags LINKER:--dynamicbase LINKER:--high-entropy-va LINKER:--nxcompat
                       LINKER:--no-insert-timestamp)
    else()
        # ELF: a position-independent executable, for address space
        # randomisation, where the linker makes one (a build that cannot
        # says so); read-only relocations, bound at start-up.
        check_pie_supported(OUTPUT_VARIABLE pie_output LANGUAGES CXX)
        if(CMAKE_CXX_LINK_PIE_SUPPORTED)
            set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE ON)
        else()
            message(STATUS "${target} is not position-independent: the linker makes no PIE")
        endif()
        set(link_flags LINKER:-z,relro LINKER:-z,now)
    endif()
    foreach(flag IN LISTS link_flags)
        string(MAKE_C_IDENTIFIER "GREETING_LD${flag}" accepted)
        check_linker_flag(CXX ${flag} ${accepted})
        if(${accepted})
            target_link_options(${target} PRIVATE ${flag})
        endif()
    endforeach()
endfunction()
