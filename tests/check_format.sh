#!/bin/sh
# Fails, listing the files, when a source file is not as clang-format lays it
# out with the project's .clang-format; `clang-format -i FILE` puts it right.
set -eu
cd "$(dirname "$0")/.."
files=$(find app base bench capture core docs fuzz headless main_window net platform sessionlog tests testsupport textview -name '*.cpp' -o -name '*.h' | sort)
bad=""
for f in $files; do
    clang-format --dry-run --Werror "$f" >/dev/null 2>&1 || bad="$bad $f"
done
if [ -n "$bad" ]; then
    echo "not formatted (clang-format -i):$bad"
    exit 1
fi
