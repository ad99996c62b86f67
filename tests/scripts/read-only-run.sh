#!/usr/bin/env bash
# Runs a command, by default the README's test command, on a machine where
# it can write nowhere but in the build folder, a temporary folder of its
# own and /dev (its /dev/shm the run's own too), and which nothing it
# starts outlives. In namespaces of its
# own, every other file system is read-only, the sources and /tmp
# included, and the runtime folders (/run/user) are hidden, so that a write
# anywhere else fails on the spot: a tool that writes outside by default
# (rpm's /var/tmp, Xvfb's keymap in /tmp, say) fails its case, which names
# it. TMPDIR lies in build/tmp, a file system in memory of the run's own, of at
# most 1 GiB (a run of the suite uses some 15 MB), gone with the run, and
# so is /dev/shm, of at most 64 MiB. The
# command runs in a pid namespace of its own, whose /proc it sees: when it
# ends, however it ends, the kernel ends everything left in the namespace,
# and so it does when this script is killed; asked to end (SIGTERM,
# SIGHUP), it asks what runs in the namespace to end first. A Ctrl-C on the terminal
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
# The run's TMPDIR, in it: named with a space, a letter beyond ASCII and
# a quote, so that every case shows it takes such a path.
tmpdir="$tmp/a tëmp'dir"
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
# reprotest mounts disorderfs, as another user, through fusermount. As
# another user, bubblewrap's, in a user namespace of its own that keeps
# the user's uid. Each mount lies over the ones before it;
# /run/user is hidden under an empty read-only folder, so that Wine keeps
# its servers in TMPDIR, as it does where there is no runtime folder.
if ((EUID == 0)); then
    # shellcheck disable=SC2016 # for the namespace's shell
    run=(setpriv --pdeathsig KILL -- # it ends with this script, and the namespace with it
        unshare --mount --propagation private --pid --fork --kill-child --mount-proc --
        bash -euo pipefail -c '
        source_dir=$1 build=$2 tmp=$3 tmpdir=$4
        shift 4
        mount --bind "$source_dir" "$source_dir"
        mount --bind "$build" "$build"
        mount -t tmpfs -o size=1g,mode=1777 tmpfs "$tmp"
        mount -t tmpfs -o size=64m,mode=1777 tmpfs /dev/shm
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
        mkdir -m 1777 "$tmpdir"
        export TMPDIR=$tmpdir
        cd "$source_dir" # onto the mounts made here
        exec "$@"' read-only-run "$source_dir" "$build" "$tmp" "$tmpdir")
else
    run=(bwrap --die-with-parent --unshare-pid --as-pid-1
        --ro-bind / / --dev-bind /dev /dev --perms 1777 --size $((64 << 20)) --tmpfs /dev/shm
        --proc /proc --bind "$build" "$build"
        --perms 1777 --size $((1 << 30)) --tmpfs "$tmp" --perms 1777 --dir "$tmpdir"
        --setenv TMPDIR "$tmpdir")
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
echo "read-only-run: writable: $build, $tmp (TMPDIR: $tmpdir), /dev (/dev/shm its own)" >&2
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
# whose cmake was killed, its tests) is asked to end then, and so is
# everything in it when the script is asked to end (SIGTERM or SIGHUP, as
# a CI job's time-out asks it, before its SIGKILL): the test programs'
# guards (greeting-guard), which do not heed it, may still be stopping
# what a case left and removing its folders: they are given 30 s to
# finish, as a guard gives another. The command runs in the background of
# that shell so that its trap is taken at once, with the script's input.
# shellcheck disable=SC2016 # for the namespace's shell
"${run[@]}" bash -c '
    guards_left() {
        local stat rest
        for stat in /proc/[0-9]*/stat; do
            read -r _ rest 2>/dev/null <"$stat" || continue # ended meanwhile
            [[ $rest == "(greeting-guard) "[!Z]* ]] && return 0
        done
        return 1
    }
    end_all() { kill -TERM -1 2>/dev/null || true; } # all here but this shell
    trap end_all TERM HUP
    "$@" <&0 &
    command=$!
    status=0
    while kill -0 "$command" 2>/dev/null; do
        status=0
        # Above 128 also when a trap cut it short; a killed command is told
        # by its status, not by a notice of the shell.
        { wait "$command"; } 2>/dev/null || status=$?
    done
    end_all
    for ((tenths = 0; tenths < 300; tenths++)); do
        guards_left || break
        sleep 0.1
    done
    exit "$status"' read-only-run "${restore[@]}" "$@" <&0 &
namespace=$!

# The namespace's first process, among the descendants of `pid`: the one
# that is 1 in the last pid namespace it is in.
# shellcheck disable=SC2317 # called by the trap
first_in_namespace() {
    local pid=$1 ids depth next
    for ((depth = 0; depth < 4; depth++)); do
        ids=$(sed -n 's/^NSpid:\t*//p' "/proc/$pid/status" 2>/dev/null) || return 1
        if [[ $ids == *$'\t'1 ]]; then
            echo "$pid"
            return 0
        fi
        next="" # the list of children has no line end
        read -r next _ <"/proc/$pid/task/$pid/children" 2>/dev/null || true
        [[ -n $next ]] || return 1
        pid=$next
    done
    return 1
}
# shellcheck disable=SC2317 # called by the trap
pass_on() {
    local first
    if first=$(first_in_namespace "$namespace"); then
        kill -TERM "$first" 2>/dev/null || true
    fi
}
trap pass_on TERM HUP
status=0
while kill -0 "$namespace" 2>/dev/null; do
    status=0
    wait "$namespace" || status=$?
done
exit "$status"
