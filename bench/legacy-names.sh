#!/usr/bin/env bash
# Times `corvid extract` on two ZIPs that differ only in how their names are stored: 20,000 small
# files with Hangul names in 200 folders, once in UTF-8 (with the UTF-8 flag) and once in CP949
# (without it, as a Korean Windows PC writes them), and prints the ratio: what decoding the
# names and renaming the extracted items costs. Nine rounds run both archives back to back,
# alternating which goes first; the times are medians, and the ratio is the median of the nine
# rounds' ratios, which a machine whose load drifts during the run disturbs least. The last
# line times what the renaming alone costs the file system: the rename calls of a plain loop
# that gives every item of a raw 7zz extraction of the CP949 archive its decoded name.
# Usage: bench/legacy-names.sh [BUILD_DIR]
set -euo pipefail
source "$(dirname "$0")/common.sh"

build=${1:-build}
corvid=$(realpath "$build/bin/corvid")
work=$(mktemp -d "${TMPDIR:-/tmp}/corvid-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

make_archives() {
    python3 - "$work" <<'PY'
import random, sys, zipfile
class LegacyName(zipfile.ZipInfo):
    def _encodeFilenameFlags(self):
        return self.filename.encode("cp949"), self.flag_bits & ~0x800
words = [w.encode() for w in "압축 archive 폴더 folder 문서 entry 파일 name 이름 data".split()]
generator = random.Random(7)
entries = []
for i in range(20000):
    size = generator.randrange(512, 2048)
    text = b" ".join(generator.choice(words) for _ in range(size // 6))[:size]
    entries.append((f"폴더 {i // 100:03d}/문서 {i % 100:02d} 보고서.txt", text))
with zipfile.ZipFile(f"{sys.argv[1]}/utf8.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in entries:
        z.writestr(name, text)
with zipfile.ZipFile(f"{sys.argv[1]}/cp949.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for name, text in entries:
        info = LegacyName(name)
        info.compress_type = zipfile.ZIP_DEFLATED
        z.writestr(info, text)
PY
}

run() { # archive results-array
    rm -rf "$work/out" && mkdir "$work/out" && sync
    local start
    start=$(now)
    "$corvid" --quiet extract "$1" "$work/out" >/dev/null
    local -n results=$2
    results+=("$(since "$start")")
}

# The renames alone: every item of a raw extraction of the CP949 archive renamed in place to its
# decoded name, folders before what they hold; one result a run in the file "renames".
rename_pass() {
    rm -rf "$work/raw" && 7zz x -y -bd -bso0 -o"$work/raw" -- "$work/cp949.zip" && sync
    python3 - "$work/raw" <<'PY' >>"$work/renames"
import os, sys, time
# Only the rename calls are timed, not the reading of the folders.
spent = 0.0
def restore(folder):
    with os.scandir(folder) as found:
        items = [(os.fsencode(item.name), item.is_dir(follow_symlinks=False)) for item in found]
    descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        for stored, is_folder in items:
            decoded = stored.decode("cp949").encode()
            global spent
            start = time.perf_counter()
            os.rename(stored, decoded, src_dir_fd=descriptor, dst_dir_fd=descriptor)
            spent += time.perf_counter() - start
            if is_folder:
                restore(folder + b"/" + decoded)
    finally:
        os.close(descriptor)
restore(sys.argv[1].encode())
print(f"{spent:.4f}")
PY
}

make_archives
utf8=() legacy=() ratios=()
for round in 1 2 3 4 5 6 7 8 9; do
    # Alternate which archive goes first, so neither always meets the other's writeback.
    if ((round % 2)); then
        run "$work/utf8.zip" utf8; run "$work/cp949.zip" legacy
    else
        run "$work/cp949.zip" legacy; run "$work/utf8.zip" utf8
    fi
    ratios+=("$(ratio "${legacy[-1]}" "${utf8[-1]}")")
done
printf '20,000 files: UTF-8 names %.2f s, CP949 names %.2f s, ratio %.3f\n' \
    "$(median "${utf8[@]}")" "$(median "${legacy[@]}")" "$(median "${ratios[@]}")"
for round in 1 2 3 4 5; do rename_pass; done
mapfile -t renames <"$work/renames"
printf 'the 20,200 rename calls alone (a plain loop): %.3f s, %.3f of the UTF-8 extraction\n' \
    "$(median "${renames[@]}")" "$(ratio "$(median "${renames[@]}")" "$(median "${utf8[@]}")")"
