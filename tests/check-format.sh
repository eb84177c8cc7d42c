#!/usr/bin/env bash
# Checks that every C and C++ source of the project's folders (each folder
# of the tree with a CMakeLists.txt, so build folders are left out) is laid
# out as .clang-format says. Skipped (exit 77) where clang-format is not
# installed. With --fix it lays them out instead.
#   check-format.sh SOURCE_DIR [--fix]
set -euo pipefail
root=$1 mode=${2:-check}

command -v clang-format >/dev/null || { echo "clang-format is not installed: skipped"; exit 77; }

cd "$root"
folders=()
for dir in */; do
    [ -f "$dir/CMakeLists.txt" ] && folders+=("${dir%/}")
done
mapfile -d '' files < <(find "${folders[@]}" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 | sort -z)

if [ "$mode" = --fix ]; then
    clang-format -i "${files[@]}"
    exit 0
fi
if ! clang-format --dry-run --Werror "${files[@]}"; then
    echo "FAIL: not laid out as .clang-format says; $(clang-format --version | head -1) fixes it with:" >&2
    echo "    bash tests/check-format.sh . --fix" >&2
    exit 1
fi
echo "clang-format: ${#files[@]} files laid out as .clang-format says"
