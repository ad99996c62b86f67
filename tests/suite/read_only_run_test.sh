#!/usr/bin/env bash
# The read-only run (tests/scripts/read-only-run.sh), tried on a copy of it
# in a source tree of this case's own, with a small command in place of the
# test suite. Its cases:
#   writes-only-its-folders: the command can write in the build folder and
#     its TMPDIR alone, not in the sources, /tmp (with TMPDIR=/tmp, as CI
#     has it), /var/tmp or the runtime folder; its /dev/shm is its own;
#   leaves-nothing-running: a detached process (setsid) that the command
#     leaves behind ends with the run, however it ends: the command's own
#     end, its SIGKILL, SIGKILL to the script, or SIGTERM to the script,
#     which the command is asked to end by too; and the command's /proc
#     shows a pid namespace of its own;
#   keeps-set-user-id: as root, set-user-ID programs still work in the run
#     (fusermount, which the second builds use): no_new_privs is not
#     set there where it was not set outside;
#   says-why-where-refused: where the kernel grants no namespaces (in a
#     sandbox that refuses them), the script says so and exits with 77.
# Exits 77 (skipped), saying why, where the script cannot run at all.
#   read_only_run_test.sh <script> <work folder> <case>
set -euo pipefail
script=$1 work=$2 case=$3

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

# A source tree of the case's own, with the script in its place.
src="$work/sources"
mkdir -p "$src/tests/scripts"
cp "$script" "$src/tests/scripts/read-only-run.sh"
run=("$src/tests/scripts/read-only-run.sh")

skip() {
    echo "SKIP: the read-only run cannot run here (above)" >&2
    exit 77
}

# Runs the script; skips the case where it says it cannot run here.
run_or_skip() {
    local status=0
    "${run[@]}" "$@" || status=$?
    ((status != 77)) || skip
    return "$status"
}

writes-only-its-folders() {
    local runtime seen expected="" path
    runtime="/run/user/$(id -u)"
    local -A want=(["$src"]=read-only ["$src/build"]=writable [/tmp]=read-only
        [/var/tmp]=read-only)
    [[ -d $runtime ]] && want[$runtime]=read-only
    # shellcheck disable=SC2016 # for the inner shell
    seen=$(TMPDIR=/tmp run_or_skip bash -c '
        [[ -w $TMPDIR ]] && echo "TMPDIR writable"
        for path; do
            if [[ -w $path ]]; then echo "$path writable"; else echo "$path read-only"; fi
        done' bash "${!want[@]}") || {
        local status=$?
        ((status != 77)) || exit 77
        fail "the script ended with status $status"
    }
    for path in "${!want[@]}"; do
        expected+="$path ${want[$path]}"$'\n'
    done
    expected="TMPDIR writable"$'\n'"$expected"
    echo "$seen"
    [[ "$seen"$'\n' == "$expected" ]] || fail "expected:"$'\n'"$expected"
    # /dev stays writable, but a file left in /dev/shm would outlive the run.
    local outside inside
    outside=$(stat -c %d /dev/shm)
    inside=$(run_or_skip stat -c %d /dev/shm)
    [[ $inside != "$outside" ]] || fail "/dev/shm is the machine's"
    echo "/dev/shm the run's own"
}

# A pipe: its read end in ${!1}, its write end in ${!2}.
make_pipe() {
    local both
    exec {both}<> <(:)
    # shellcheck disable=SC1083 # bash's {variable} redirections
    eval "exec {$1}</proc/self/fd/$both {$2}>/proc/self/fd/$both {both}>&-"
}

# Whether every writer of the pipe whose read end is $1 has gone, which
# nothing writes to: at once, or within $2 seconds.
hung_up() {
    local line status=0
    (($2 > 0)) || read -r -t 0 -u "$1" || return 1
    read -r -t "$(($2 > 0 ? $2 : 1))" -u "$1" line || status=$?
    ((status == 1)) # 1 at its end, 0 for a line, above 128 when out of time
}

# Runs the script with a command that says on the pipe `report` whether
# /proc shows its own pid namespace, and leaves behind a detached process
# that holds that pipe and ends only once `keep` closes, a pipe that this
# case holds open until its own end. How the run ends: exit, the command
# ends; kill-command, it kills itself (SIGKILL); kill-script, this case
# kills the script once the command has started (SIGKILL). Fails unless
# the pipe's writers have all gone as the script ends (once it is killed,
# within 30 s, as its namespace is ended after it).
ends_with() {
    local how=$1 keep_r keep_w report_r report_w script_pid proc="" line
    make_pipe keep_r keep_w
    make_pipe report_r report_w
    local -A end=([exit]=: [kill-command]='kill -KILL $$' [kill-script]='exec sleep infinity'
        [term-script]='trap "echo asked to end >&4; exit 0" TERM; sleep infinity & wait')
    # shellcheck disable=SC2016 # for the inner shell
    "${run[@]}" bash -c '
        if [[ $(readlink /proc/1/ns/pid) == "$(readlink /proc/self/ns/pid)" ]]; then
            echo "pid namespace: its own" >&4
        else
            echo "pid namespace: shared, or another'"'"'s /proc" >&4
        fi
        setsid cat <&3 >&4 2>/dev/null 3<&- 4>&- &
        echo started >&4
        exec 3<&-
        [[ $0 == term-script ]] || exec 4>&-
        '"${end[$how]}" "$how" \
        3<&"$keep_r" {keep_r}<&- {keep_w}>&- 4>&"$report_w" {report_w}>&- {report_r}<&- &
    script_pid=$!
    exec {keep_r}<&- {report_w}>&-
    read -r proc <&"$report_r" || true
    read -r line <&"$report_r" || true
    if [[ $line != started ]]; then
        wait "$script_pid" || (($? != 77)) || skip
        fail "$how: the command did not start"
    fi
    [[ $how != kill-script ]] || kill -KILL "$script_pid"
    if [[ $how == term-script ]]; then
        kill -TERM "$script_pid"
        line=""
        read -r -t 30 line <&"$report_r" || true
        if [[ $line != "asked to end" ]]; then
            kill -KILL "$script_pid"
            fail "$how: the command was not asked to end within 30 s"
        fi
        echo "$how: the command was asked to end"
    fi
    { wait "$script_pid"; } 2>/dev/null || true # a killed run is expected
    local timeout=0
    [[ $how != kill-script ]] || timeout=30
    local outlived=false
    hung_up "$report_r" "$timeout" || outlived=true
    exec {keep_w}>&- {report_r}<&- # what is left ends now, with its pipe
    echo "$how: $proc"
    if $outlived; then
        fail "$how: a process the command left outlived the run"
    fi
    echo "$how: nothing outlived the run"
    [[ $proc == "pid namespace: its own" ]] || fail "$how: /proc is not the command's own"
}

leaves-nothing-running() {
    for how in exit kill-command kill-script term-script; do
        ends_with "$how"
    done
}

keeps-set-user-id() {
    local outside inside
    if ((EUID != 0)); then
        echo "SKIP: as another user the run's user namespace sets no_new_privs" >&2
        exit 77
    fi
    outside=$(sed -n 's/^NoNewPrivs:\t*//p' /proc/self/status)
    inside=$(run_or_skip sed -n 's/^NoNewPrivs:\t*//p' /proc/self/status)
    echo "no_new_privs: outside $outside, inside $inside"
    [[ $inside == "$outside" ]] || fail "no_new_privs set in the run"
}

says-why-where-refused() {
    local build="$src/build" status=0 said
    mkdir -p "$build"
    if ! bwrap --unshare-user --disable-userns --ro-bind / / true 2>/dev/null; then
        echo "SKIP: no sandbox that refuses namespaces can be made here" >&2
        exit 77
    fi
    said=$(bwrap --unshare-user --disable-userns --ro-bind / / --dev-bind /dev /dev --proc /proc \
        --bind "$build" "$build" -- "${run[@]}" true 2>&1) || status=$?
    echo "$said"
    ((status == 77)) || fail "exit status $status, not 77"
    [[ $said == "read-only-run: cannot run here"* ]] || fail "it did not say why"
}

"$case"
