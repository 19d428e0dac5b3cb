#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a user and a package manager meet: the
# tree, the desktop entry, the AppStream metadata, the man pages, the bash completion, the .deb
# that cpack makes, and the installed programs at work. Quorvane is installed nowhere else.
#   scripts/check-install.sh [BUILD_DIR]     (a configured and built folder; default: build)
set -euo pipefail
build=$(realpath "${1:-build}")
cd "$(dirname "$0")/.."
source scripts/common.sh

ensure_packages desktop-file-utils appstream mandoc dpkg-dev file bash-completion xvfb x11-utils

app_id=org.quorvane.Quorvane
programs=(quorvane quorvane-send quorvane-mock-service)

work=$(mktemp -d)
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "check-install: $*" >&2
  exit 1
}

# Nothing of the machine's own user is read or written by the programs run here.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_CONFIG_DIRS=$work/xdg
export XDG_RUNTIME_DIR=$work/runtime
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

# wait_for PID LOG COMMAND...: runs COMMAND until it prints something, and prints its first line;
# fails, showing LOG, when the process PID that writes LOG ends first or nothing comes for 10 s.
wait_for() {
  local pid=$1 log=$2 found
  shift 2
  for _ in $(seq 200); do
    found=$("$@" | head -n 1)
    if [ -n "$found" ]; then
      echo "$found"
      return
    fi
    kill -0 "$pid" 2>/dev/null || fail "$(basename "$log" .log) ended early: $(cat "$log")"
    sleep 0.05
  done
  fail "$(basename "$log" .log): nothing came in time: $(cat "$log")"
}

# --- The installed tree -------------------------------------------------------------------------
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
share=$prefix/share
expected_files() {
  printf 'bin/%s\n' "${programs[@]}"
  printf 'share/man/man1/%s.1\n' "${programs[@]}"
  printf 'share/%s\n' "applications/$app_id.desktop" "metainfo/$app_id.metainfo.xml" \
    "icons/hicolor/scalable/apps/$app_id.svg" "icons/hicolor/48x48/apps/$app_id.png" \
    "icons/hicolor/256x256/apps/$app_id.png" bash-completion/completions/quorvane-send
}
installed=$(cd "$prefix" && find . ! -type d | sed 's|^\./||' | sort)
diff <(expected_files | sort) <(echo "$installed") >&2 ||
  fail "the installed tree is not the expected one (<: missing, >: not expected)"

for program in "${programs[@]}"; do
  [ -x "$prefix/bin/$program" ] || fail "bin/$program is not executable"
done
check_type() {
  file -b "$1" | grep -q "$2" || fail "${1#"$prefix"/} is not $2 but $(file -b "$1")"
}
check_type "$share/icons/hicolor/scalable/apps/$app_id.svg" '^SVG Scalable Vector Graphics image'
for size in 48 256; do
  check_type "$share/icons/hicolor/${size}x$size/apps/$app_id.png" "^PNG image data, $size x $size,"
done

# --- The desktop entry and the AppStream metadata -----------------------------------------------
desktop=$share/applications/$app_id.desktop
if ! said=$(desktop-file-validate "$desktop" 2>&1) || [ -n "$said" ]; then
  fail "desktop-file-validate: $said"
fi
desktop_key() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(desktop_key Icon)" = "$app_id" ] || fail "the desktop entry names the icon $(desktop_key Icon)"
exec_program=$(desktop_key Exec | cut -d ' ' -f 1)
[ -x "$prefix/bin/$exec_program" ] || fail "the desktop entry runs $exec_program, not installed"

metainfo=$share/metainfo/$app_id.metainfo.xml
said=$(appstreamcli validate --no-net "$metainfo" 2>&1) || fail "appstreamcli validate: $said"
grep -q "<id>$app_id</id>" "$metainfo" || fail "the metadata's id is not $app_id"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metadata does not launch $app_id.desktop"

# --- The man pages: clean for the linter, and every option of --help in them --------------------
long_options() { grep -o -- '--[a-z][a-z-]*' | sort -u; }
for program in "${programs[@]}"; do
  page=$share/man/man1/$program.1
  if ! said=$(mandoc -Tlint "$page" 2>&1) || [ -n "$said" ]; then fail "mandoc -Tlint: $said"; fi
done
for program in "${programs[@]}"; do
  undocumented=$(comm -23 <("$prefix/bin/$program" --help | long_options) \
    <(mandoc -Tascii "$share/man/man1/$program.1" | col -b | long_options))
  [ -z "$undocumented" ] || fail "$program.1 does not document: ${undocumented//$'\n'/ }"
done

# --- The bash completion ------------------------------------------------------------------------
# Prints what the installed completion offers for the command line given as words, the last one
# being completed, in the folder of the test file.
completions() {
  mkdir -p "$work/completion" && touch "$work/completion/order.txt"
  (cd "$work/completion" && bash -c '
    source /usr/share/bash-completion/bash_completion
    source "$1"
    shift
    function=$(complete -p quorvane-send | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMP_LINE="$*"
    COMP_POINT=${#COMP_LINE}
    "$function" quorvane-send "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf "%s\n" "${COMPREPLY[@]}"' _ "$share/bash-completion/completions/quorvane-send" "$@")
}
not_offered=$(comm -23 <("$prefix/bin/quorvane-send" --help | long_options) \
  <(completions quorvane-send -- | sort -u))
[ -z "$not_offered" ] || fail "the completion does not offer: ${not_offered//$'\n'/ }"
[ "$(completions quorvane-send --file ord)" = order.txt ] ||
  fail "the completion does not offer a file after --file"

# --- The .deb -----------------------------------------------------------------------------------
version=$("$prefix/bin/quorvane-send" --version | sed -n 's/^quorvane-send //p')
[ -n "$version" ] || fail "quorvane-send --version says no version"
[ "$("$prefix/bin/quorvane" --version)" = "quorvane $version" ] ||
  fail "quorvane --version says \"$("$prefix/bin/quorvane" --version)\""
cpack -G DEB -B "$work/deb" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$work/cpack.log")"
deb=$work/deb/quorvane_${version}_amd64.deb
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$work/deb")"
package_prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")
packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' |
  sed "s|^\./${package_prefix#/}/||" | sort)
diff <(echo "$installed") <(echo "$packaged") >&2 ||
  fail "the .deb holds other files than the install (<: install, >: .deb)"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorvane ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = amd64 ] || fail "Architecture: $(field Architecture)"
# Read from the binaries: the window's Qt, the transport's libcurl, the mock service's httplib.
for library in libqt6widgets6 libcurl4 libxml2 libcpp-httplib; do
  field Depends | grep -q "$library" || fail "Depends lacks $library: $(field Depends)"
done
[ -n "$(field Description)" ] || fail "the .deb has no Description"

# --- The installed programs at work -------------------------------------------------------------
"$prefix/bin/quorvane-mock-service" --listen 127.0.0.1:0 >"$work/mock-service.log" 2>&1 &
started+=($!)
url=$(wait_for $! "$work/mock-service.log" \
  sed -n 's/^quorvane-mock-service: listening on //p' "$work/mock-service.log")
text="sent by the installed quorvane-send"
answer=$("$prefix/bin/quorvane-send" --address "$url" --text "$text") ||
  fail "the installed quorvane-send failed against $url"
[ "$answer" = OK ] || fail "the installed quorvane-send printed \"$answer\", not OK"
grep -qF "text=\"$text\"" "$work/mock-service.log" ||
  fail "the mock service did not get the text: $(cat "$work/mock-service.log")"

# The window opens offscreen and is still there when the time runs out (status 124).
status=0
QT_QPA_PLATFORM=offscreen timeout 3 "$prefix/bin/quorvane" >"$work/window.log" 2>&1 || status=$?
[ "$status" -eq 124 ] || fail "the installed quorvane ended with $status: $(cat "$work/window.log")"

# On an X display the window carries the icon and the class its desktop entry names. The icon is
# the blue square with a white arrow: the centre is white, the left edge blue (#1b6ca8).
Xvfb -displayfd 1 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
started+=($!)
display=$(wait_for $! "$work/xvfb.log" sed -n '/^[0-9][0-9]*$/p' "$work/xvfb.log")
export DISPLAY=:$display
QT_QPA_PLATFORM=xcb "$prefix/bin/quorvane" >"$work/window.log" 2>&1 &
started+=($!)
window_id() { xwininfo -root -tree | sed -n 's/^ *\(0x[0-9a-f]*\) "Quorvane": .*/\1/p'; }
window=$(wait_for $! "$work/window.log" window_id)
wm_class=$(xprop -id "$window" WM_CLASS | sed -n 's/.*", "\(.*\)"$/\1/p')
[ "$wm_class" = "$(desktop_key StartupWMClass)" ] ||
  fail "the window's class is $wm_class, the desktop entry's $(desktop_key StartupWMClass)"
icon_property=$(xprop -id "$window" -notype 32c _NET_WM_ICON)
[[ $icon_property == "_NET_WM_ICON = "* ]] || fail "the window has no icon: $icon_property"
# Width, height, then one ARGB value a pixel, row by row.
read -r -a icon <<<"$(sed 's/^[^=]*= //; s/,//g' <<<"$icon_property")"
pixel() { echo "${icon[2 + $2 * icon[0] + $1]}"; }
half=$((icon[0] / 2))
if [ "$(pixel "$half" "$half")" != $((0xffffffff)) ] ||
  [ "$(pixel $((icon[0] / 6)) "$half")" != $((0xff1b6ca8)) ]; then
  fail "the window's icon is not the program's (${icon[0]} x ${icon[1]})"
fi

echo "Install: the tree in place and valid, $(basename "$deb") holding the same files," \
  "the installed programs at work"
