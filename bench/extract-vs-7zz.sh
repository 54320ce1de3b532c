#!/usr/bin/env bash
# Times `corvid extract` against raw `7zz x` on the same archives in one run and prints the
# ratio: (a) about 1 GiB, half incompressible; (b) 100,000 small entries (99,900 text files of
# 1 to 3 KiB in 100 folders: as many paths as a listing may record). Each figure is the
# median of five runs, alternating which program goes first. Usage: bench/extract-vs-7zz.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/common.sh"

build=${1:-build}
corvid=$(realpath "$build/bin/corvid")
sevenzip=$(command -v 7zz)
work=$(mktemp -d "${TMPDIR:-/tmp}/corvid-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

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
import random, sys, zipfile
words = [w.encode() for w in "archive folder engine listing entry small file name size data "
         "korean window cancel publish stage verify tree walk rename copy".split()]
generator = random.Random(7)
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED) as z:
    for i in range(99900):
        size = generator.randrange(1024, 3072)
        text = b" ".join(generator.choice(words) for _ in range(size // 6))[:size]
        z.writestr(f"d{i // 999:03d}/file-{i % 999:03d}.txt", text)
PY
}

run_raw() { # archive
    rm -rf "$work/out" && mkdir "$work/out" && sync
    local start
    start=$(now)
    "$sevenzip" x -y -bd -bso0 -o"$work/out/raw" -- "$1"
    raw+=("$(since "$start")")
}

run_ours() { # archive
    rm -rf "$work/out" && mkdir "$work/out" && sync
    local start
    start=$(now)
    "$corvid" --quiet extract "$1" "$work/out" >/dev/null
    ours+=("$(since "$start")")
}

measure() { # label archive
    local label=$1 archive=$2 listing=()
    raw=() ours=()
    for run in 1 2 3 4 5; do
        # Alternate which program goes first, so neither always meets the other's writeback.
        if ((run % 2)); then run_raw "$archive"; run_ours "$archive"; else run_ours "$archive"; run_raw "$archive"; fi
        local start
        start=$(now)
        "$sevenzip" l -slt -sccUTF-8 -- "$archive" >/dev/null
        listing+=("$(since "$start")")
    done
    local r o l
    r=$(median "${raw[@]}")
    o=$(median "${ours[@]}")
    l=$(median "${listing[@]}")
    printf '%s: raw 7zz x %.2f s, corvid extract %.2f s, ratio %.3f (7zz l -slt alone %.2f s)\n' \
        "$label" "$r" "$o" "$(ratio "$o" "$r")" "$l"
}

make_archives
measure "(a) 1 GiB, half incompressible" "$work/mixed.zip"
measure "(b) 99,900 small files in 100 folders" "$work/small.zip"
