#!/usr/bin/env bash
# Runs a command, by default the README's test command, on a machine where
# it can write nowhere but in the build folder, a temporary folder of its
# own and /dev, and which nothing it starts outlives. In namespaces of its
# own, every other file system is read-only, the sources and /tmp
# included, and the runtime folders (/run/user) are hidden, so that a write
# anywhere else fails on the spot: a tool that writes outside by default
# (rpm's /var/tmp, Xvfb's keymap in /tmp, say) fails its case, which names
# it. TMPDIR is build/tmp, a file system in memory of the run's own, of at
# most 1 GiB (a run of the suite uses some 15 MB), gone with the run. The
# command runs in a pid namespace of its own, whose /proc it sees: when it
# ends, however it ends, the kernel ends everything left in the namespace,
# and so it does when this script is killed. A Ctrl-C on the terminal
# reaches the command alone, which stops what it started as it would
# without the script. Nothing of the machine is changed.
#
# As root (CI) the command runs as root; as another user, as that user
# still, in a user namespace of its own. Where the kernel grants neither,
# it says why and exits with status 77, having run nothing.
#   tests/scripts/read-only-run.sh [command...]
set -euo pipefail

# Physical paths: they are mounted.
source_dir=$(cd "$(dirname "$0")/../.." && pwd -P)
build="$source_dir/build"
tmp="$build/tmp"
if (($# == 0)); then
    set -- cmake --workflow --preset dev
fi
if ! command -v bwrap >/dev/null; then
    echo "read-only-run: needs bubblewrap (Debian package bubblewrap)" >&2
    exit 77
fi
mkdir -p "$tmp"

# As root, a mount and pid namespace of util-linux's unshare, in which the
# first shell lays the mounts itself: bubblewrap would set no_new_privs,
# under which no set-user-ID program works, and the second builds'
# reprotest switches user through sudo and mounts disorderfs through
# fusermount. As another user, bubblewrap's, in a user namespace of its
# own that keeps the user's uid. Each mount lies over the ones before it;
# /run/user is hidden under an empty read-only folder, so that Wine keeps
# its servers in TMPDIR, as it does where there is no runtime folder.
if ((EUID == 0)); then
    # shellcheck disable=SC2016 # for the namespace's shell
    run=(unshare --mount --propagation private --pid --fork --kill-child --mount-proc --
        bash -euo pipefail -c '
        source_dir=$1 build=$2 tmp=$3
        shift 3
        mount --bind "$source_dir" "$source_dir"
        mount --bind "$build" "$build"
        mount -t tmpfs -o size=1g,mode=1777 tmpfs "$tmp"
        if [[ -d /run/user ]]; then
            mount -t tmpfs -o ro,size=4k,mode=755 tmpfs /run/user
        fi
        while read -r _ _ _ _ point _; do
            point=$(printf "%b" "$point") # spaces are octal escapes there
            case "$point" in
            "$source_dir") ;;
            /dev | /dev/* | /proc | /proc/* | "$build" | "$build"/*) continue ;;
            esac
            mount -o remount,bind,ro "$point" 2>/dev/null ||
                echo "read-only-run: $point left as it is: it cannot be made read-only" >&2
        done < <(cut -d" " -f1-5 /proc/self/mountinfo)
        export TMPDIR=$tmp
        cd "$source_dir" # onto the mounts made here
        exec "$@"' read-only-run "$source_dir" "$build" "$tmp")
else
    run=(bwrap --die-with-parent --unshare-pid --as-pid-1
        --ro-bind / / --dev-bind /dev /dev --proc /proc --bind "$build" "$build"
        --perms 1777 --size $((1 << 30)) --tmpfs "$tmp" --setenv TMPDIR "$tmp")
    if [[ -d /run/user ]]; then
        run+=(--perms 0755 --tmpfs /run/user --remount-ro /run/user)
    fi
    run+=(--chdir "$source_dir" --)
fi
if ! why=$("${run[@]}" true 2>&1); then
    echo "read-only-run: cannot run here: the kernel refuses this user" \
        "the namespaces it needs: $why" >&2
    exit 77
fi
echo "read-only-run: writable: $build, $tmp (TMPDIR), /dev" >&2
# The terminal's Ctrl-C goes to the whole process group. Outside, it is
# ignored, so that the command may end as it chooses; inside, it is as it
# was given to this script (a script's background job ignores it).
ignored=$(sed -n 's/^SigIgn:\t*//p' /proc/$$/status)
restore=(env --default-signal=INT)
if ((0x$ignored & 1 << (2 - 1))); then # SIGINT is signal 2
    restore=()
fi
trap '' INT
# The namespace's first process is a shell of its own, which reaps what is
# left to it and ends after the command, so that the script ends once
# everything in the namespace has ended. What the command left (a ctest
# whose cmake was killed, its tests) is asked to end then; the test
# programs' guards (greeting-guard), which do not heed it, may still be
# stopping what a case left and removing its folders: they are given 30 s
# to finish, as a guard gives another.
# shellcheck disable=SC2016 # for the namespace's shell
exec "${run[@]}" bash -c '
    guards_left() {
        local stat rest
        for stat in /proc/[0-9]*/stat; do
            read -r _ rest 2>/dev/null <"$stat" || continue # ended meanwhile
            [[ $rest == "(greeting-guard) "[!Z]* ]] && return 0
        done
        return 1
    }
    status=0
    "$@" || status=$?
    kill -TERM -1 2>/dev/null || true # all in the namespace but this shell
    for ((tenths = 0; tenths < 300; tenths++)); do
        guards_left || break
        sleep 0.1
    done
    exit "$status"' read-only-run "${restore[@]}" "$@"
