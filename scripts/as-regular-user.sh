#!/usr/bin/env bash
# Runs a command the way a regular user who cloned the repository into their home folder would:
# as a user with a user private group (its own group, of the same name, with no other member) and
# umask 002, in ~/quillet, a clone of this repository's committed tree (HEAD).
#
#   sudo scripts/as-regular-user.sh [--user NAME] COMMAND...     e.g. sudo scripts/as-regular-user.sh make demo
#
# Needs root: it makes the user when missing (useradd --user-group; default name quillet-user) and
# refuses a user that exists without a private group. A clone already there is moved to the new
# HEAD and keeps its build folder. Debian packages are not installed here: run `make deps` as root
# first. Prints the clone's path and ends with the command's status.
set -euo pipefail
user=quillet-user
if [ "${1:-}" = "--user" ]; then
  user=$2
  shift 2
fi
if [ $# -eq 0 ]; then
  echo "usage: $0 [--user NAME] COMMAND..." >&2
  exit 2
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "$0: needs root to make the user and act as it; run it with sudo" >&2
  exit 2
fi
repository=$(git -C "$(dirname "$0")/.." rev-parse --show-toplevel)

if ! id "$user" >/dev/null 2>&1; then
  useradd --create-home --user-group --shell /bin/bash "$user"
fi
uid=$(id -u "$user")
group=$(id -gn "$user")
members=$(getent group "$group" | cut -d: -f4)
sharers=$(awk -F: -v gid="$(id -g "$user")" -v uid="$uid" '$4 == gid && $3 != uid { print $1 }' /etc/passwd)
if [ "$group" != "$user" ] || { [ -n "$members" ] && [ "$members" != "$user" ]; } || [ -n "$sharers" ]; then
  echo "$0: $user's primary group $group is not its own private group (members: ${members:-none}," \
       "primary group of: ${sharers:-nobody else}); pick another name with --user" >&2
  exit 2
fi
home=$(getent passwd "$user" | cut -d: -f6)

# The committed tree travels as a bundle the user can read: the user clones it as its own.
bundle_folder=$(mktemp -d)
trap 'rm -rf "$bundle_folder"' EXIT
git -C "$repository" bundle create -q "$bundle_folder/quillet.bundle" HEAD
chmod 0755 "$bundle_folder"
chmod 0644 "$bundle_folder/quillet.bundle"

as_user() {
  # A login's environment, not root's; a compiler cache the caller uses is used too, in the user's home.
  runuser -u "$user" -- env -i HOME="$home" USER="$user" LOGNAME="$user" SHELL=/bin/bash \
    PATH=/usr/local/bin:/usr/bin:/bin LANG="${LANG:-C.UTF-8}" TERM="${TERM:-dumb}" \
    ${CMAKE_C_COMPILER_LAUNCHER:+CMAKE_C_COMPILER_LAUNCHER=$CMAKE_C_COMPILER_LAUNCHER} \
    ${CMAKE_CXX_COMPILER_LAUNCHER:+CMAKE_CXX_COMPILER_LAUNCHER=$CMAKE_CXX_COMPILER_LAUNCHER} \
    bash -c 'umask 002; "$@"' bash "$@"
}

clone="$home/quillet"
if [ -d "$clone/.git" ]; then
  as_user git -C "$clone" fetch -q "$bundle_folder/quillet.bundle" HEAD
  as_user git -C "$clone" checkout -q --force --detach FETCH_HEAD
else
  as_user git -c advice.detachedHead=false clone -q "$bundle_folder/quillet.bundle" "$clone"
fi
echo "as $user (group $group, umask 002) in $clone: $*"
status=0
as_user bash -c 'cd "$1" && shift && "$@"' bash "$clone" "$@" || status=$?
exit "$status"
