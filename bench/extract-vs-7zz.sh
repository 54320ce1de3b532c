#!/usr/bin/env bash
# Times `corvid extract` against raw `7zz x` on the same archives in one run and prints the
# ratio: (a) about 1 GiB, half incompressible; (b) 100,000 small entries (99,900 files in 100
# folders: as many as a listing may record). Each figure is the
# median of three runs, alternating the two programs. Usage: bench/extract-vs-7zz.sh [BUILD_DIR]
set -euo pipefail

build=${1:-build}
corvid=$(realpath "$build/bin/corvid")
sevenzip=$(command -v 7zz)
work=$(mktemp -d "${TMPDIR:-/tmp}/corvid-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.4f", b - a }'; }
median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }

make_archives() {
    mkdir -p "$work/mixed"
    head -c 536870912 /dev/urandom >"$work/mixed/random.bin"
    python3 - "$work/mixed/text.txt" <<'PY'
import sys
line = b"The quick brown fox jumps over the lazy dog, again and again. 0123456789\n"
with open(sys.argv[1], "wb") as out:
    block = line * 14563
    for _ in range(512):
        out.write(block)
PY
    (cd "$work" && "$sevenzip" a -tzip -mx1 -bd -bso0 mixed.zip mixed)
    rm -rf "$work/mixed"
    python3 - "$work/small.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
    for i in range(99900):
        z.writestr(f"d{i // 999:03d}/file-{i % 999:03d}.txt", f"small file number {i}\n" * 4)
PY
}

measure() { # label archive
    local label=$1 archive=$2 raw=() ours=() listing=()
    for run in 1 2 3; do
        rm -rf "$work/out" && mkdir "$work/out"
        local start=$(now)
        "$sevenzip" x -y -bd -bso0 -o"$work/out/raw" -- "$archive"
        raw+=("$(since "$start")")
        rm -rf "$work/out" && mkdir "$work/out"
        start=$(now)
        "$corvid" --quiet extract "$archive" "$work/out" >/dev/null
        ours+=("$(since "$start")")
        start=$(now)
        "$sevenzip" l -slt -sccUTF-8 -- "$archive" >/dev/null
        listing+=("$(since "$start")")
    done
    local r o l
    r=$(median "${raw[@]}")
    o=$(median "${ours[@]}")
    l=$(median "${listing[@]}")
    printf '%s: raw 7zz x %.2f s, corvid extract %.2f s, ratio %.3f (7zz l -slt alone %.2f s)\n' \
        "$label" "$r" "$o" "$(awk -v o="$o" -v r="$r" 'BEGIN { print o / r }')" "$l"
}

make_archives
measure "(a) 1 GiB, half incompressible" "$work/mixed.zip"
measure "(b) 99,900 small files in 100 folders" "$work/small.zip"
