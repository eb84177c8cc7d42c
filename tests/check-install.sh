#!/usr/bin/env bash
# Installs the build into a fresh prefix, as a user or a package would, and
# checks what lands there: exactly the expected files, a program that runs
# from the prefix, and a menu entry and AppStream metadata that the
# desktop's own validators accept.
#   check-install.sh CMAKE BUILD_DIR VERSION DESKTOP_ID
set -euo pipefail
cmake=$1 build=$2 version=$3 id=$4

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
DESTDIR= "$cmake" --install "$build" --prefix "$prefix" >/dev/null

expected=(
    bin/kestrova
    share/applications/$id.desktop
    share/metainfo/$id.metainfo.xml
    share/icons/hicolor/scalable/apps/$id.svg
    share/doc/kestrova/copyright
    share/doc/kestrova/changelog.Debian.gz
    share/man/man1/kestrova.1.gz
    share/lintian/overrides/kestrova
)
sizes=(16 32 48 64 128 256)
for size in "${sizes[@]}"; do expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png"); done

actual=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
[ "$actual" = "$wanted" ] || fail "installed files differ from the expected ones:
$(diff <(echo "$wanted") <(echo "$actual") || true)"

# The program runs from where it was installed.
[ -x "$prefix/bin/kestrova" ] || fail "bin/kestrova is not executable"
# It answers without a display, as in a terminal over a remote shell.
shown=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/kestrova" --version 2>/dev/null) \
    || fail "kestrova --version failed"
[ "$shown" = "kestrova $version" ] || fail "kestrova --version printed '$shown'"

# The manual page names every option that --help lists.
manual=$(gzip -dc "$prefix/share/man/man1/kestrova.1.gz" 2>/dev/null) || fail "share/man/man1/kestrova.1.gz is no gzip file"
options=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$prefix/bin/kestrova" --help 2>/dev/null \
          | grep -oE -- '--[a-z][a-z-]*' | sort -u)
[ -n "$options" ] || fail "kestrova --help lists no options"
for option in $options; do
    grep -qF -- "${option//-/\\-}" <<<"$manual" || fail "the manual page does not name $option"
done

# Each PNG is the size its folder names: IHDR holds width and height at byte 16.
for size in "${sizes[@]}"; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/$id.png
    [ -f "$png" ] || continue
    read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$png")
    width=$(( (w1 << 24) | (w2 << 16) | (w3 << 8) | w4 )) height=$(( (h1 << 24) | (h2 << 16) | (h3 << 8) | h4 ))
    [ "$width" = "$size" ] && [ "$height" = "$size" ] || fail "$png is ${width}x$height"
done

desktop=$prefix/share/applications/$id.desktop
for line in "Name=KestrovaGPRS测试" "Exec=kestrova" "Icon=$id" "Categories=Network;Development;" "Type=Application"; do
    grep -qxF "$line" "$desktop" || fail "the desktop entry lacks '$line'"
done
for key in "GenericName=" "GenericName[zh_CN]=" "Comment=" "Comment[zh_CN]="; do
    grep -q "^${key//[/\\[}." "$desktop" || fail "the desktop entry lacks a value for '$key'"
done
# The desktop groups the window with its entry by the class of its WM_CLASS,
# which is the application's name, the first word of --version.
wmclass=$(sed -n 's/^StartupWMClass=//p' "$desktop")
[ "$wmclass" = "${shown%% *}" ] || fail "StartupWMClass is '$wmclass', the window's class '${shown%% *}'"
# Hints (such as an entry in two main categories) are advice; warnings and errors are not.
report=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $report"
if grep -qE ': (error|warning):' <<<"$report"; then fail "desktop-file-validate: $report"; fi

metainfo=$prefix/share/metainfo/$id.metainfo.xml
report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $report"
for needle in "<id>$id</id>" "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
              "<release version=\"$version\"" "<project_license>MIT</project_license>" \
              "docs/screenshot.png</image>" "<description>"; do
    grep -qF "$needle" "$metainfo" || fail "the metainfo lacks '$needle'"
done

[ "$failures" -eq 0 ] || exit 1
echo "installed $(wc -l <<<"$actual") files into a fresh prefix; all checks passed"
