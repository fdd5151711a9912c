#!/bin/sh
# Every option the program's two --help texts list, the window's and the
# run without it, is described in the manual page and in the README, so
# that an option added to the parser cannot ship unexplained. Fails, naming
# each option and where it is missing.
#
#   tests/options_documented.sh PROGRAM
set -eu
program=$1
root="$(dirname "$0")/.."
# The page's options are written with escaped hyphens, \-\-name.
manual=$(sed 's/\\-/-/g' "$root/packaging/testsocket.1.in")
options=$({ QT_QPA_PLATFORM=offscreen "$program" --help; "$program" --no-window --help; } |
    sed -n 's/^ *\(-[a-z], \)\{0,1\}\(--[a-z][a-z-]*\).*/\2/p' | sort -u)
[ -n "$options" ] || { echo "no options read from the help texts"; exit 1; }
missing=""
for option in $options; do
    # The name whole: --tls does not stand for --tls-ca.
    printf '%s\n' "$manual" | grep -q -e "$option\([^a-z-]\|$\)" || missing="$missing $option(manual page)"
    grep -q -e "$option\([^a-z-]\|$\)" "$root/README.md" || missing="$missing $option(README)"
done
if [ -n "$missing" ]; then
    echo "options not described:$missing"
    exit 1
fi
echo "$(printf '%s\n' "$options" | wc -l) options, each in the manual page and the README"
