#!/usr/bin/env bash
# Times `corvid create` against raw `7zz a` with the same switches on the same sources in one
# run and prints the ratio: (a) about 1 GiB of mixed data as ZIP normal and about 256 MiB as 7z
# normal; (b) 100,000 small entries as ZIP normal (99,800 files in 100 folders under one selected
# folder: as many entries as a source set may hold). One run each (compression dominates and is
# steady); both use the same thread count. Usage: bench/create-vs-7zz.sh [BUILD_DIR] [THREADS]
set -euo pipefail
source "$(dirname "$0")/common.sh"

build=${1:-build}
threads=${2:-$(nproc)}
corvid=$(realpath "$build/bin/corvid")
sevenzip=$(command -v 7zz)
work=$(mktemp -d "${TMPDIR:-/tmp}/corvid-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

measure() { # label format extension source
    local label=$1 format=$2 extension=$3 source=$4 raw ours
    local name
    name=$(basename "$source")
    local switches=(a "-t$format" -mx5 "-mmt=$threads" -y -sse -spd -sccUTF-8 -bsp1 -bb0)
    [[ $format == zip ]] && switches+=(-mm=Deflate -mcu=on -mtc=off -mta=off -scsUTF-8)
    rm -f "$work/raw.$extension" "$work/ours.$extension" && sync
    local start
    start=$(now)
    (cd "$(dirname "$source")" && "$sevenzip" "${switches[@]}" -- "$work/raw.$extension" "$name" >/dev/null)
    raw=$(since "$start")
    sync
    start=$(now)
    "$corvid" --quiet create --format "$format" --level normal --threads "$threads" \
        "$work/ours.$extension" "$source" >/dev/null
    ours=$(since "$start")
    # Where the difference goes: the verification run and the private copy, timed on their own.
    sync
    start=$(now)
    "$sevenzip" t -y -bd -sccUTF-8 -- "$work/raw.$extension" >/dev/null
    local verify
    verify=$(since "$start")
    sync
    start=$(now)
    cp -r "$source" "$work/copy" && sync
    local copy
    copy=$(since "$start")
    rm -rf "$work/copy"
    printf '%s: raw 7zz a %.2f s, corvid create %.2f s, ratio %.3f (7zz t alone %.2f s, cp -r + sync %.2f s)\n' \
        "$label" "$raw" "$ours" "$(ratio "$ours" "$raw")" "$verify" "$copy"
}

make_mixed 512 512 "$work/mixed"
measure "(a) ZIP normal, 1 GiB mixed" zip zip "$work/mixed"
rm -rf "$work/mixed" "$work"/*.zip
make_mixed 128 128 "$work/mixed7z"
measure "(a) 7z normal, 256 MiB mixed" 7z 7z "$work/mixed7z"
rm -rf "$work/mixed7z" "$work"/*.7z
make_small "$work/small" 99800 999
measure "(b) ZIP normal, 99,800 small files in 100 folders" zip zip "$work/small"
