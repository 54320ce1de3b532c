#!/bin/sh
# Runs a test program as the unprivileged user "nobody" (uid and gid 65534), with a temporary
# folder that user owns. Only root can start a program as another user: run by anyone else, it
# reports the test skipped (exit status 77).
set -eu
if [ "$(id -u)" -ne 0 ]; then
    echo "not run as root: the tests already run as a normal user"
    exit 77
fi
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
chown 65534:65534 "$folder"
status=0
TMPDIR=$folder /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@" || status=$?
exit "$status"
