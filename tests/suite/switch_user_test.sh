#!/usr/bin/env bash
# reprotest's sudo and su stand-ins (tests/helpers/switch-user-without-pam),
# run the ways reprotest runs them, in a mount namespace of this case's own
# where the system's sudo and su are each covered by a program that records
# being run: as root each switches user, or stays root, with the
# environment it should keep, and refuses what it does not know; as another
# user each refuses everything; and neither ever runs the system's own,
# which would open a PAM session and write to the system's log. Exits 77
# (skipped), saying why, where the kernel grants no mount namespace.
#   switch_user_test.sh <the stand-ins' folder> <work folder>
set -euo pipefail
room=$1 work=$2
record="$work/system-ran"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# The system's sudo and su, wherever a search of the PATH may find them.
system_ones() {
    local dir name
    local IFS=:
    for dir in $PATH /usr/local/sbin /usr/local/bin /usr/sbin /usr/bin /sbin /bin; do
        for name in sudo su; do
            [[ -x $dir/$name && ! $dir -ef $room ]] && readlink -f "$dir/$name"
        done
    done | sort -u
}

if [[ ${3-} != covered ]]; then
    # As another user, root in a user namespace to cover them, and then the
    # user again in one within it.
    namespace=(unshare --mount --propagation private)
    back=()
    if ((EUID != 0)); then
        namespace=(unshare --user --map-root-user --mount --propagation private)
        back=(unshare --user --map-user="$EUID" --map-group="$(id -g)")
    fi
    if ! why=$("${namespace[@]}" "${back[@]}" true 2>&1); then
        echo "SKIP: no mount namespace of its own here: $why" >&2
        exit 77
    fi
    # shellcheck disable=SC2016 # for the recorder's shell
    printf '#!/bin/bash\necho "$0 $*" >>%q\nexit 1\n' "$record" >"$work/recorder"
    chmod 0755 "$work/recorder"
    covered=$(system_ones | paste -sd:)
    # shellcheck disable=SC2016 # for the namespace's shell
    exec "${namespace[@]}" bash -euo pipefail -c '
        recorder=$1 IFS=:
        for real in $2; do
            mount --bind "$recorder" "$real"
        done
        unset IFS
        shift 2
        exec "$@"' covered "$work/recorder" "$covered" "${back[@]}" "$BASH" "$0" "$room" "$work" \
        covered
fi

export PATH="$room:$PATH" KEPT=yes
user=$(id -un 65534)
group=$(id -gn 65534)
gid=$(id -g 65534)
unset_sudo=(env -u SUDO_COMMAND -u SUDO_GID -u SUDO_UID -u SUDO_USER)
failed=0

# runs <row> <its output as root> <command...>: as root, the command prints
# that; as another user, it is refused.
runs() {
    local row=$1 want=$2 got status=0
    shift 2
    if ((EUID != 0)); then
        refuses "$row" "$@"
        return
    fi
    got=$("$@" 2>&1) || status=$?
    if ((status != 0)) || [[ $got != "$want" ]]; then
        echo "FAIL $row: status $status, printed \"$got\", not \"$want\"" >&2
        failed=1
    else
        echo "ok $row: $got"
    fi
}

# refuses <row> <command...>: the stand-in refuses it, saying so.
refuses() {
    local row=$1 got status=0
    shift
    got=$("$@" 2>&1) || status=$?
    if ((status != 1)) || [[ $got != *"stand-in"*"refused: "* ]]; then
        echo "FAIL $row: status $status, printed \"$got\", not a refusal" >&2
        failed=1
    else
        echo "ok $row: $got"
    fi
}

# shellcheck disable=SC2016 # for the command's shell
{
    runs stays-root-environment-reset "0 unset $PATH" \
        sudo -h localhost sh -c 'echo "$(id -u) ${KEPT-unset} $PATH"'
    runs user-and-group-environment-kept "65534 65534 65534 65534 $gid $gid yes unset" \
        sudo -h localhost -E -u "$user" -g "$group" "${unset_sudo[@]}" sh -c \
        'echo "$(awk "/^Uid:/ { print \$2, \$3, \$4, \$5 }" /proc/self/status) $(id -g) $(id -G) $KEPT ${SUDO_USER-unset}"'
    runs group-the-users-own "65534 $gid" \
        sudo -h localhost -u "$user" sh -c 'echo "$(id -u) $(id -g)"'
    runs nested-found-again "0 0 yes" \
        sudo -h localhost -E sudo -h localhost -E -u root -g root "${unset_sudo[@]}" \
        sh -c 'echo "$(id -u) $(id -G) $KEPT"'
    runs umask-as-sudo-has-it 0022 \
        sh -c 'umask 0002 && exec "$@"' sh sudo -h localhost -E -u "$user" sh -c umask
    runs su-environment-kept "0 yes" su -p -s /bin/sh root -c 'echo "$(id -u) $KEPT"'
    refuses sudo-login-shell sudo -i true
    refuses sudo-another-host sudo -h elsewhere true
    refuses sudo-no-such-user sudo -u greeting-no-such-user true
    refuses sudo-no-command sudo -h localhost -E
    refuses su-login su - root
    refuses su-to-another su -p -s /bin/sh "$user" -c true
}

if [[ -e $record ]]; then
    fail "the system's sudo or su ran:
$(cat "$record")"
fi
((failed == 0)) || fail "a stand-in did not do as reprotest needs (above)"
echo "the system's sudo and su never ran (covered: $(system_ones | tr '\n' ' '))"
