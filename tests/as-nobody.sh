#!/bin/sh
# as-nobody.sh PROGRAM [ARG...]
#
# Runs a test program once more as the unprivileged user nobody (uid and gid 65534), as a desktop
# user meets Marlet: bubblewrap then needs a user namespace, the launcher's rules must hold without
# root's privileges, and what a normal user may read, change and hand over differs from what root
# may. It gets a temporary folder of its own and a working folder it may not write into. Exits
# with 77 (skipped) unless it runs as root with setpriv and nobody can run the program where it is.
set -eu
[ "$(id -u)" = 0 ] || exit 77
command -v setpriv >/dev/null 2>&1 || exit 77
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
chown 65534:65534 "$folder"
nobody() {
    setpriv --reuid=65534 --regid=65534 --clear-groups -- env HOME=/ TMPDIR="$folder" "$@"
}
nobody test -x "$program" || exit 77
cd /
status=0
nobody "$program" "$@" || status=$?
exit "$status"
