#!/usr/bin/env bash
# Builds the Debian package from the build folder, unpacks it into a scratch
# root, and checks what a user gets: the files in their places, the
# dependencies, and an installed program that starts and ends cleanly.
# Usage: debian_package_test.sh <build folder>
set -euo pipefail
build=$1
work=$(mktemp -d)
program=
cleanup() {
  [ -n "$program" ] && kill -KILL "$program" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >/dev/null) \
  || fail "cpack could not build the package"
deb=$(ls "$work"/out/tovrimo_*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || fail "no tovrimo_*.deb was made"

depends=$(dpkg-deb -f "$deb" Depends)
for needed in libqt6widgets6 libqt6gui6 libqt6core6 libqt6network6 "qt6-svg-plugins | libqt6svg6 (<< 6.8)" libxxhash0 \
              qt6-wayland fonts-arphic-ukai fonts-arphic-uming; do
  [[ $depends == *"$needed"* ]] || fail "Depends lacks $needed: $depends"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
for wanted in xdg-utils fonts-noto-cjk fonts-noto-color-emoji fonts-hanazono fcitx5-frontend-qt6 \
              qt6-translations-l10n; do
  [[ $recommends == *"$wanted"* ]] || fail "Recommends lacks $wanted: $recommends"
done

# Debian's own checks of a package: no error, and no warning either, so
# that a new one is seen the day it appears.
lintian=$(lintian --tag-display-limit 0 "$deb" 2>&1 | grep -v '^running with root privileges' || true)
if grep -Eq '^[EW]: ' <<<"$lintian"; then
  fail "lintian finds faults in the package:
$lintian"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/tovrimo \
            usr/share/applications/org.tovrimo.Tovrimo.desktop \
            usr/share/icons/hicolor/scalable/apps/org.tovrimo.Tovrimo.svg \
            usr/share/metainfo/org.tovrimo.Tovrimo.metainfo.xml \
            usr/share/man/man1/tovrimo.1.gz \
            usr/share/doc/tovrimo/copyright \
            usr/share/doc/tovrimo/changelog.gz; do
  [ -f "$root/$file" ] || fail "the package lacks /$file"
done
# The manual page names the program and its files and environment.
manual=$(MANWIDTH=80 man -l "$root/usr/share/man/man1/tovrimo.1.gz" 2>&1) \
  || fail "the manual page does not render: $manual"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES ENVIRONMENT; do
  grep -q "^$section" <<<"$manual" || fail "the manual page lacks its $section section"
done
# The terms a user finds beside the program are those of the source.
grep -q '^License: GPL-3+$' "$root/usr/share/doc/tovrimo/copyright" \
  || fail "the copyright file names no GPL-3+ licence"
desktop-file-validate "$root/usr/share/applications/org.tovrimo.Tovrimo.desktop" \
  || fail "the installed desktop entry is not valid"

# The installed program has no DATA beside it: its data goes to the
# per-user location, created on the first start.
home=$work/home
mkdir -p "$home" "$work/runtime"
chmod 700 "$work/runtime"
env -i PATH="$PATH" HOME="$home" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen \
  "$root/usr/bin/tovrimo" 2>"$work/stderr" &
program=$!
settings=$home/.local/share/tovrimo/DATA/peizhi.ini
for _ in $(seq 1 150); do
  [ -s "$settings" ] && break
  kill -0 "$program" 2>/dev/null || fail "the installed program ended at start: $(cat "$work/stderr")"
  sleep 0.1
done
[ -s "$settings" ] || fail "the installed program did not store its window size in $settings"
kill -TERM "$program"
code=0
wait "$program" || code=$?
program=
[ "$code" -eq 0 ] || fail "the installed program ended with $code on SIGTERM: $(cat "$work/stderr")"
[ "$(stat -c %a "$home/.local/share/tovrimo/DATA")" = 700 ] || fail "the data directory is not private"
echo "package $(basename "$deb") installs and runs"
