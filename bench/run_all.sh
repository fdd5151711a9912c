#!/bin/sh
# Runs every benchmark mode, one after the other, whatever an earlier one
# found, and only at the end says which targets were missed and which modes
# failed; exits 1 when any was. Usage: run_all.sh BENCH MODE [ARG] [, MODE ...]
# (modes separated by a lone comma; a mode that is a script runs by itself).
set -u
bench=$1
shift
out=$(mktemp)
trap 'rm -f "$out" "$out.rc"' EXIT
failed=""
mode=""
for arg in "$@" ,; do
    if [ "$arg" = , ]; then
        [ -n "$mode" ] || continue
        # A mode of its own (a script) runs as it is; the others are the bench's.
        case $mode in
        *.py*) command=$mode ;;
        *) command="$bench $mode" ;;
        esac
        # shellcheck disable=SC2086
        { $command; echo "exit $?" >"$out.rc"; } | tee -a "$out"
        rc=$(sed -n 's/^exit //p' "$out.rc")
        rm -f "$out.rc"
        [ "$rc" = 0 ] || failed="$failed
  $mode (exit $rc)"
        mode=""
    else
        mode="$mode${mode:+ }$arg"
    fi
done
missed=$(grep -e 'NOT reached' -e ': NO$' "$out")
echo
if [ -z "$missed" ] && [ -z "$failed" ]; then
    echo "bench: every target reached, every mode ran to its end"
    exit 0
fi
[ -z "$missed" ] || printf 'bench: targets missed:\n%s\n' "$(echo "$missed" | sed 's/^/  /')"
[ -z "$failed" ] || printf 'bench: modes that failed:%s\n' "$failed"
exit 1
