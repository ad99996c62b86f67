#!/usr/bin/env bash
# Records a real run of greeting on a terminal and turns it into the animated
# docs/demo.svg at the top of the README.
#
# Needs asciinema (Debian package asciinema) to record the run, and Node.js
# with npm (packages nodejs, npm) for svg-term-cli, which npx fetches.
# Idle time is not capped and nothing is sped up: the picture plays at the
# pace of the run itself, about half a minute, then starts again.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release
cmake --build --preset release

cast=$(mktemp --suffix=.cast)
trap 'rm -f "$cast"' EXIT

# Enter twice, a moment after the message is complete, as a reader would; the
# terminal echoes each.
{ sleep 27; printf '\r'; sleep 1; printf '\r'; } |
    asciinema rec --overwrite --quiet --cols 44 --rows 9 \
        --command build/release/greeting "$cast"

npx --yes svg-term-cli@2.1.1 --in "$cast" --out docs/demo.svg --window
echo "docs/demo.svg: $(wc -c < docs/demo.svg) bytes"
