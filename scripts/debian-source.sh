# Debian's source package for the project's own build of a library
# (scripts/build-ffmpeg.sh); sourced by it.
#
# apt runs on lists of its own in .cache/apt (Debian's source index for this
# release, its updates and its security fixes), so nothing of the system's
# apt set-up is changed, and it works without root. apt checks what it
# fetches against the archive's signed index.
#
#   debian_source_version PACKAGE     the newest version in the index
#   debian_source_fetch PACKAGE VERSION DIR
#                                     unpacks it (Debian's patches applied)
#                                     into DIR; prints the source folder

debian_source_setup() {
  [ -n "${_debian_apt_opts+set}" ] && return 0
  local codename mirror security apt_dir
  codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$codename" ] || { echo "debian-source: not a Debian system (no VERSION_CODENAME)" >&2; return 1; }
  mirror=${HALYARD_DEBIAN_MIRROR:-http://deb.debian.org/debian}
  security=${HALYARD_DEBIAN_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
  apt_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/.cache/apt
  mkdir -p "$apt_dir/sources" "$apt_dir/lists/partial" "$apt_dir/archives/partial"
  cat >"$apt_dir/sources/debian.sources" <<SOURCES
Types: deb-src
URIs: $mirror
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: $security
Suites: $codename-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
  _debian_apt_opts=(
    -o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources"
    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir" -o Debug::NoLocking=1
    -o APT::Sandbox::User="$(id -un)"
  )
  # The index is read again each time, so that a new Debian revision (a
  # security fix) is built; offline, the index read last time serves.
  apt-get "${_debian_apt_opts[@]}" -qq update >&2 ||
    echo "debian-source: Debian's source index cannot be read now; using the one read before, if any" >&2
}

debian_source_version() {
  debian_source_setup || return 1
  apt-cache "${_debian_apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n1
}

debian_source_fetch() {
  debian_source_setup || return 1
  mkdir -p "$3"
  (cd "$3" && apt-get "${_debian_apt_opts[@]}" -qq source "$1=$2" >&2) ||
    { echo "debian-source: the source of $1 $2 cannot be fetched" >&2; return 1; }
  local src
  src=$(find "$3" -mindepth 1 -maxdepth 1 -type d -name "$1-*" | head -n1)
  [ -n "$src" ] || { echo "debian-source: the source of $1 $2 did not unpack" >&2; return 1; }
  echo "$src"
}

# debian_source_build NAME PACKAGE CACHE BUILD: the newest source of PACKAGE
# built once per version and configuration (the array `config`) into
# CACHE/<version>-<key> by the function BUILD SRC PREFIX WORK, which fails
# saying why; prints the prefix. Builds of other versions or configurations
# in CACHE are removed once a new one is complete. NAME is the calling
# script's, for its messages.
debian_source_build() {
  local name=$1 package=$2 cache=$3 build=$4 version key prefix work src
  debian_source_setup || return 1
  version=$(debian_source_version "$package" || true)
  [ -n "$version" ] || { echo "$name: no $package source in Debian's index" >&2; return 1; }
  key=$(printf '%s\n' "$version" "${config[@]}" | sha256sum | cut -c1-12)
  prefix=$cache/${version//[:~]/_}-$key
  if [ -f "$prefix/.complete" ]; then
    echo "$prefix"
    return 0
  fi
  work=$cache/src-$key
  rm -rf "$work" "$prefix"
  src=$(debian_source_fetch "$package" "$version" "$work") || return 1
  echo "$name: building $package $version" >&2
  "$build" "$src" "$prefix" "$work" || return 1
  touch "$prefix/.complete"
  rm -rf "$work"
  find "$cache" -mindepth 1 -maxdepth 1 -type d ! -path "$prefix" -exec rm -rf {} +
  echo "$prefix"
}

# debian_or_system NAME LIBRARY SCRIPT ARG...: SCRIPT's prefix, or, when it
# fails, an empty one (the build then uses the system's LIBRARY).
debian_or_system() {
  local name=$1 library=$2 prefix
  shift 2
  if prefix=$(bash "$@"); then
    echo "$prefix"
  else
    echo "$name: building with the system's $library instead" >&2
    echo ""
  fi
}
