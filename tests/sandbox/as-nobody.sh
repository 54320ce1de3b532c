#!/bin/sh
# as-nobody.sh PROGRAM [ARG...]
#
# Runs a test program as the user nobody, as a desktop user meets the confinement: bubblewrap then
# needs a user namespace, and the launcher's rules must hold without root's privileges. Exits with
# 77 (skipped) unless it runs as root with setpriv, and nobody can run the program where it is.
set -eu
[ "$(id -u)" = 0 ] || exit 77
command -v setpriv >/dev/null 2>&1 || exit 77
nobody() {
    setpriv --reuid=65534 --regid=65534 --clear-groups env HOME=/ TMPDIR=/tmp "$@"
}
program=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
shift
nobody test -x "$program" || exit 77
# A working folder nobody may enter.
cd /
nobody "$program" "$@"
