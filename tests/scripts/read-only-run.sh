#!/usr/bin/env bash
# Runs a command, by default the README's test command, on a machine where
# it can write nowhere but in the build folder, the temporary folder and
# /dev: in a mount namespace of its own, every other file system is
# read-only (the sources included), so that a write anywhere else fails on
# the spot. A tool that writes outside by default (rpm's /var/tmp, say)
# fails its case, which names it. The namespace goes with the command, and
# nothing of the machine is changed. It needs root, as CI has it.
#   tests/scripts/read-only-run.sh [command...]
set -euo pipefail

# Physical paths: mountinfo names mounts by them.
source_dir=$(cd "$(dirname "$0")/../.." && pwd -P)
build="$source_dir/build"
tmp=$(realpath "${TMPDIR:-/tmp}")
if (($# == 0)); then
    set -- cmake --workflow --preset dev
fi
if ((EUID != 0)); then
    echo "read-only-run: needs root, for a mount namespace of its own" >&2
    exit 2
fi
mkdir -p "$build"
cd "$source_dir"

# In the namespace: the temporary folder, the sources (which may lie in
# it) and the build folder in them made mounts of their own, in that order,
# so that each lies over the one before; then every mount made read-only
# but the build folder's, the temporary folder's, those of /dev, and any
# other inside the build or temporary folder. A mount point's spaces are
# octal escapes in mountinfo.
exec unshare --mount --propagation private -- bash -euo pipefail -c '
    source_dir=$1 build=$2 tmp=$3
    shift 3
    mount --bind "$tmp" "$tmp"
    mount --bind "$source_dir" "$source_dir"
    mount --bind "$build" "$build"
    while read -r _ _ _ _ point _; do
        point=$(printf "%b" "$point")
        case "$point" in
        "$source_dir") ;;
        /dev | /dev/* | "$build" | "$build"/* | "$tmp" | "$tmp"/*) continue ;;
        esac
        mount -o remount,bind,ro "$point" 2>/dev/null ||
            echo "read-only-run: $point left as it is: it cannot be made read-only" >&2
    done < <(cut -d" " -f1-5 /proc/self/mountinfo)
    echo "read-only-run: writable: $build, $tmp, /dev" >&2
    cd "$source_dir" # onto the mounts made here
    exec "$@"
' read-only-run "$source_dir" "$build" "$tmp" "$@"
