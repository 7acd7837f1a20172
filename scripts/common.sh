# Shared by the scripts in this folder: installs missing Debian packages and
# builds the project. Sourced, not run.

TOVRIMO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
TOVRIMO_BUILD=${TOVRIMO_BUILD:-$TOVRIMO_ROOT/build}

# What building the program needs: the compiler, CMake, Qt, xxHash for the
# digest of a file's bytes, and the X11 and Wayland client libraries through
# which the copied text outlives the program (with the Wayland protocol
# scanner and protocols) and a window's frame is known before the window is
# shown. Enough for the package.
BUILD_PACKAGES=(build-essential cmake pkg-config qt6-base-dev libxxhash-dev libxcb1-dev libwayland-dev wayland-protocols)
# What the default build (build/) needs beyond that: the test and benchmark
# frameworks.
FRAMEWORK_PACKAGES=(libgtest-dev libbenchmark-dev)
# What the running program needs beyond Qt: the Chinese faces it asks for,
# the desktop's opener for the promotion link, the SVG support that draws
# the window's icon (its own package since Qt 6.8, part of the library
# before), and Qt's Wayland support for Wayland desktops.
RUN_PACKAGES=(fonts-arphic-ukai fonts-arphic-uming xdg-utils "qt6-svg-plugins|libqt6svg6" qt6-wayland)
# What the tests need beyond building: an X server, a window manager to
# frame the window, tools that drive it and dump it (xwd, in x11-apps), a
# headless Wayland compositor with its clipboard, keyboard and screenshot
# tools, the faces that draw what the Chinese ones lack (Hangul, rare Han
# characters, emoji), the checkers and builders of what gets installed
# (desktop entry, AppStream metadata, Debian package, its manual page),
# setfacl for files with ACLs, and the sync engine that a data directory
# shared between machines is tested through.
TEST_PACKAGES=(xvfb xauth xdotool xclip x11-apps openbox sway wl-clipboard wtype grim fonts-noto-cjk fonts-noto-color-emoji
               fonts-hanazono desktop-file-utils appstream dpkg-dev file lintian man-db acl syncthing)
# The tests of a team's library on network shares: the file servers that
# they start themselves, on 127.0.0.1 only (OpenSSH's server and Samba;
# the install neither starts nor enables their system services, see
# SERVICES_OFF), and the clients that desktop users mount a share with:
# sshfs, GNOME's gvfs with its SMB and SFTP backends and its FUSE bridge,
# gio to mount, and a session bus for each machine; and smbnetfs.
TEST_PACKAGES+=(openssh-server openssh-client sshfs
                samba
                gvfs-backends gvfs-fuse libglib2.0-bin dbus-daemon
                smbnetfs)
# Chinese typed as users type it, for the tests: fcitx5 with its pinyin and
# its Qt 6 plugin, ibus with libpinyin, each on a D-Bus session bus of the
# test's own.
TEST_PACKAGES+=(fcitx5 fcitx5-pinyin fcitx5-frontend-qt6 ibus ibus-libpinyin dbus-daemon)
# Qt's own words in Chinese, which the tests read from the text boxes' menus.
TEST_PACKAGES+=(qt6-translations-l10n)
# A screen reader's view of the window: the AT-SPI bus and pyatspi.
TEST_PACKAGES+=(at-spi2-core python3-pyatspi)
# What the benchmarks need beyond building and running: their framework,
# for the optimised build (build-bench/), and a timer of whole commands.
BENCH_PACKAGES=(libbenchmark-dev hyperfine)
# What fuzzing needs: the system's clang with libFuzzer and the sanitizers'
# runtimes (clang 14 on Debian 12, clang 19 on Debian 13), its symbolizer
# for the stack of a finding, CMake with make, Qt Core for the text codec,
# and xxHash for storage.
FUZZ_PACKAGES=(cmake make clang libclang-rt-dev llvm qt6-base-dev pkg-config libxxhash-dev)

# The system services of packages above that must stay off: an install for
# the tests must not leave an SSH server or Samba listening on the machine.
# While such a package is installed, a policy-rc.d keeps its services from
# starting (as in containers and chroots); where systemd runs, what the
# install enabled is disabled again.
declare -A SERVICES_OFF=([openssh-server]="ssh.service ssh.socket"
                         [samba]="smbd.service nmbd.service samba-ad-dc.service")

# ensure_packages <package...>: installs those that are not installed yet,
# as root or through sudo. Quiet and quick when nothing is missing. "a|b"
# stands for a package that Debian renamed or split between releases: one
# of them installed is enough, else the first that the package lists know
# is installed.
ensure_packages() {
  local missing=() alternatives=() p a
  for p in "$@"; do
    IFS='|' read -ra alternatives <<<"$p"
    for a in "${alternatives[@]}"; do
      if dpkg-query -W -f='${Status}' "$a" 2>/dev/null | grep -q '^install ok installed$'; then
        continue 2
      fi
    done
    missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0

  local as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      as_root=(sudo)
    else
      echo "Missing Debian packages: ${missing[*]}" >&2
      echo "Run this script as root, or install sudo, to have them installed." >&2
      return 1
    fi
  fi
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  local services=() policy=
  for p in "${missing[@]}"; do
    # shellcheck disable=SC2206  # a list of unit names
    [ -n "${SERVICES_OFF[$p]:-}" ] && services+=(${SERVICES_OFF[$p]})
  done
  if [ ${#services[@]} -gt 0 ] && [ ! -e /usr/sbin/policy-rc.d ]; then
    printf '#!/bin/sh\n# No service starts while the Tovrimo scripts install packages.\nexit 101\n' |
      "${as_root[@]}" tee /usr/sbin/policy-rc.d >/dev/null
    "${as_root[@]}" chmod 755 /usr/sbin/policy-rc.d
    policy=yes
  fi
  # A fresh system has no package lists yet; fetch them only when needed.
  local status=0 chosen
  # shellcheck disable=SC2086  # one word per package
  if ! chosen=$(available_packages "${missing[@]}" 2>/dev/null) \
      || ! "${as_root[@]}" apt-get install -y -q --no-install-recommends $chosen; then
    { "${as_root[@]}" apt-get update -q &&
      chosen=$(available_packages "${missing[@]}") &&
      "${as_root[@]}" apt-get install -y -q --no-install-recommends $chosen; } || status=$?
  fi
  [ -n "$policy" ] && "${as_root[@]}" rm -f /usr/sbin/policy-rc.d
  if [ ${#services[@]} -gt 0 ] && [ -d /run/systemd/system ]; then
    local unit
    for unit in "${services[@]}"; do
      "${as_root[@]}" systemctl disable --now "$unit" >/dev/null 2>&1 || true
    done
  fi
  return $status
}

# available_packages <package...>: each package, or of "a|b" the first one
# that the package lists know; fails when they know none of them.
available_packages() {
  local alternatives=() p a
  for p in "$@"; do
    if [[ $p != *'|'* ]]; then
      echo "$p"
      continue
    fi
    IFS='|' read -ra alternatives <<<"$p"
    for a in "${alternatives[@]}"; do
      if apt-cache show --no-all-versions "$a" >/dev/null 2>&1; then
        echo "$a"
        continue 2
      fi
    done
    echo "None of the Debian packages $p is known here." >&2
    return 1
  done
}

# build_project [cmake options...]: configures once, then builds what changed.
build_project() {
  if [ ! -f "$TOVRIMO_BUILD/CMakeCache.txt" ]; then
    cmake -S "$TOVRIMO_ROOT" -B "$TOVRIMO_BUILD" "$@"
  fi
  cmake --build "$TOVRIMO_BUILD" -j"$(nproc)"
}

# run_pass <name> <command...>: one pass of the tests, timed. Its failure is
# kept for passes_summary, and the passes after it run all the same.
PASSES=()
PASSES_FAILED=0
run_pass() {
  local name=$1 start=$SECONDS code=0
  shift
  echo "== $name"
  set +e
  (set -e; "$@")
  code=$?
  set -e
  local took=$((SECONDS - start))
  local result=passed
  [ $code -eq 0 ] || { result="FAILED (exit code $code)"; PASSES_FAILED=1; }
  PASSES+=("$name: $result in $((took / 60)) min $((took % 60)) s")
  echo "== $name: $result"
}

# passes_summary: what each pass gave; fails when any failed.
passes_summary() {
  local line
  echo "== Passes"
  for line in "${PASSES[@]}"; do
    echo "   $line"
  done
  return $PASSES_FAILED
}
