#!/usr/bin/env bash
# Takes docs/windows-console.png: greeting.exe's console window once the
# message is out, from a real run. The window is drawn by Wine's console on
# a virtual X display (Xvfb) on Linux, not by Windows; Wine is asked to draw
# its frame too, since there is no window manager to.
#
# Needs the Windows cross build (Debian package g++-mingw-w64-x86-64-posix),
# and wine, wine64, xvfb, xdotool and imagemagick. Takes about a minute:
# half of it making a Wine prefix, the other half the run. Everything it
# starts is its own (a display, a Wine prefix and so a wineserver, a
# temporary folder) and goes when it ends, however it ends; nothing else,
# such as your own Wine session, is touched.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset windows
cmake --build --preset windows

work=$(mktemp -d)
display_server=
export WINEPREFIX=$work/prefix TMPDIR=$work WINEDEBUG=-all
# No desktop entries, no offer to install Mono or Gecko.
export WINEDLLOVERRIDES=winemenubuilder.exe,mscoree,mshtml=d
cleanup() {
    if [[ -d $WINEPREFIX ]]; then
        timeout 10 wineserver --kill 2>/dev/null || true
    fi
    if [[ -n $display_server ]]; then
        kill "$display_server" 2>/dev/null || true
        wait "$display_server" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
# Long steps run in the background and are waited for: a signal sent to the
# script alone (not to its process group, as Ctrl-C does) then ends it at
# once rather than after the step.
waiting() {
    "$@" &
    wait $!
}

# Tries the command after the number for up to that many seconds.
within() {
    local tries=$(($1 * 10))
    shift
    while ((tries-- > 0)); do
        "$@" && return 0
        waiting sleep 0.1
    done
    return 1
}
give_up() {
    echo "$0: $*" >&2
    exit 1
}

# The display first: Wine's desktop, started with the prefix, draws on it.
Xvfb -displayfd 3 -nolisten tcp -screen 0 800x600x24 3>"$work/display" 2>"$work/xvfb.log" &
display_server=$!
display_up() { [[ -s $work/display ]] || ! kill -0 "$display_server" 2>/dev/null; }
within 10 display_up && [[ -s $work/display ]] || give_up "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(cat "$work/display")

waiting wineboot --init
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null
# As a user would have it: the program in a folder of its own on drive C:.
mkdir -p "$WINEPREFIX/drive_c/greeting"
cp build/windows/greeting.exe "$WINEPREFIX/drive_c/greeting/"

wine start 'C:\greeting\greeting.exe'
window=
find_window() {
    window=$(xdotool search --name 'greeting\.exe$' | head -1)
    [[ -n $window ]]
}
within 60 find_window || give_up "the program's window did not appear"
waiting sleep 28 # the message takes a little over 25 s
# No time stamps in the file: a new run changes it only if the window does.
import -window "$window" -define png:exclude-chunks=date,time docs/windows-console.png
xdotool key --window "$window" Return
waiting sleep 1
xdotool key --window "$window" Return 2>/dev/null || true
waiting timeout 30 wineserver --wait || true
echo "docs/windows-console.png: $(identify -format '%wx%h' docs/windows-console.png)"
