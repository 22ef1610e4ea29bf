# Debian's source packages for the project's own builds of a library
# (scripts/build-ffmpeg.sh, scripts/build-taglib.sh); sourced by them.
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
