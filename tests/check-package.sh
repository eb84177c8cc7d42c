#!/usr/bin/env bash
# Makes the Debian package as the README does, into a folder of its own,
# and runs the distribution's own check on it: lintian must report neither
# an error nor a warning. Skipped (exit 77) where lintian is not installed.
#   check-package.sh CPACK BUILD_DIR
set -euo pipefail
cpack=$1 build=$2

command -v lintian >/dev/null || { echo "lintian is not installed: skipped"; exit 77; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
packages=("$out"/kestrova_*.deb)
[ -f "${packages[0]}" ] || { echo "FAIL: cpack made no kestrova_*.deb" >&2; exit 1; }

status=0
report=$(lintian --fail-on error,warning "${packages[@]}" 2>&1) || status=$?
# It warns when run as root, which is no finding about the package.
report=$(grep -v '^running with root privileges' <<<"$report" || true)
if [ "$status" -ne 0 ]; then
    echo "FAIL: lintian:" >&2
    echo "$report" >&2
    exit 1
fi
echo "lintian: no errors, no warnings${report:+; besides:
$report}"
