#!/usr/bin/env bash
# Installs a build into a temporary prefix and checks what a user and a package manager meet: the
# tree, the desktop entry, the AppStream metadata, the man pages, the bash completion, the .deb
# that cpack makes, and the installed programs at work. Quorvane is installed nowhere else.
#   scripts/check-install.sh
# A program counts as installed when it runs from the bin folder it was built for, so the tree is
# built for the prefix it is installed to (build-install/), and the .deb for /usr (build-deb/);
# both folders are kept between runs, so that a run rebuilds little.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/common.sh

ensure_packages desktop-file-utils appstream mandoc dpkg-dev file bash-completion xvfb x11-utils \
  xdotool

programs_only=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVANE_WERROR=ON -DQUORVANE_BUILD_TESTS=OFF
  -DQUORVANE_BUILD_BENCH=OFF)
build=$(pwd)/build-install
prefix=$build/prefix
configure_and_build "$build" "${programs_only[@]}" -DCMAKE_INSTALL_PREFIX="$prefix"
deb_build=$(pwd)/build-deb
configure_and_build "$deb_build" "${programs_only[@]}" -DCMAKE_INSTALL_PREFIX=/usr

app_id=org.quorvane.Quorvane
programs=(quorvane quorvane-send quorvane-mock-service)
# Run by the window and quorvane-send, which find it here when it is not beside them.
helper=libexec/quorvane/quorvane-proxy-lookup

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
rm -rf "$prefix"
cmake --install "$build" >/dev/null
share=$prefix/share
expected_files() {
  printf 'bin/%s\n' "${programs[@]}"
  echo "$helper"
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
[ -x "$prefix/$helper" ] || fail "$helper is not executable"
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
cpack -G DEB -B "$work/deb" --config "$deb_build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
  fail "cpack failed: $(cat "$work/cpack.log")"
deb=$work/deb/quorvane_${version}_amd64.deb
[ -f "$deb" ] || fail "cpack made no $(basename "$deb"): $(ls "$work/deb")"
package_prefix=/usr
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

# --- Where the installed programs keep the address ---------------------------------------------
# HOME is an empty folder. The administrator's file under XDG_CONFIG_DIRS gives the address while
# the user has none; once the user has a file of their own, it alone counts.
user_file=$XDG_CONFIG_HOME/quorvane/quorvane.ini
site_file=$XDG_CONFIG_DIRS/quorvane/quorvane.ini
settings_file() { printf '[Settings]\nAddress=%s\n' "$2" >"$1"; }
sent_through() {
  local answer
  answer=$("$prefix/bin/quorvane-send" --text "$1") || fail "quorvane-send failed with: $1"
  [ "$answer" = OK ] || fail "quorvane-send printed \"$answer\" for: $1"
  grep -qF "text=\"$1\"" "$work/mock-service.log" || fail "the mock service did not get: $1"
}
mkdir -p "$(dirname "$site_file")" "$(dirname "$user_file")"
settings_file "$site_file" "$url"
sent_through "sent to the site's address"
settings_file "$user_file" "$url"
settings_file "$site_file" "http://127.0.0.1:9/nowhere"
sent_through "sent to the user's address"
rm "$user_file"
[ "$(ls "$prefix/bin")" = "$(printf '%s\n' "${programs[@]}" | sort)" ] ||
  fail "something was written beside the installed programs: $(ls "$prefix/bin")"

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
window_address="${url%/}/from-the-window"
QT_QPA_PLATFORM=xcb "$prefix/bin/quorvane" --address "$window_address" >"$work/window.log" 2>&1 &
window_pid=$!
started+=("$window_pid")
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

# File > Exit writes the address to the user's file, and nothing beside the programs.
xdotool windowfocus --sync "$window" key --clearmodifiers alt+f x
for _ in $(seq 100); do
  kill -0 "$window_pid" 2>/dev/null || break
  sleep 0.05
done
! kill -0 "$window_pid" 2>/dev/null || fail "File > Exit did not close the window"
# The settings writer ends its lines with CR LF.
tr -d '\r' <"$user_file" 2>/dev/null | grep -qxF "Address=$window_address" ||
  fail "the window did not keep its address in $user_file: $(cat "$user_file" 2>&1)"
[ "$(ls "$prefix/bin")" = "$(printf '%s\n' "${programs[@]}" | sort)" ] ||
  fail "the window wrote beside the installed programs: $(ls "$prefix/bin")"

echo "Install: the tree in place and valid, $(basename "$deb") holding the same files," \
  "the installed programs at work, the address kept in the user's configuration folder"
