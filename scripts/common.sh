# Shared by ./run, ./test and ./bench: install what is missing, configure and build.
# shellcheck shell=bash

QUORVANE_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev libgl-dev libcurl4-openssl-dev libxml2-dev libicu-dev libcpp-httplib-dev
  nlohmann-json3-dev
  libgtest-dev googletest libbenchmark-dev
  openssl libssl-dev ca-certificates fonts-liberation2
  qtkeychain-qt6-dev libsecret-1-0
)

ensure_packages() {
  local missing=()
  local pkg
  for pkg in "${QUORVANE_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' ||
      missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing Debian packages; run as root or install them: ${missing[*]}" >&2
    return 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# The CMake option that puts ccache in front of the compiler, when it is installed: a cache kept
# between runs spares most of a rebuild from a clean clone.
compiler_launcher() {
  if command -v ccache >/dev/null; then echo "-DCMAKE_CXX_COMPILER_LAUNCHER=ccache"; fi
}

# Paths under the checkout are hashed as relative ones, so that a clone in another folder (a
# second work tree, a CI run) finds what this one compiled. Sourced from the checkout's root.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-true}

# configure_and_build BUILD_DIR [cmake options...]
configure_and_build() {
  local dir=$1
  shift
  # shellcheck disable=SC2046  # none or one word
  cmake -S . -B "$dir" -G Ninja $(compiler_launcher) "$@" >/dev/null
  cmake --build "$dir" -j "$(nproc)"
}
