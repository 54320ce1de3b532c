#!/usr/bin/env bash
# Times corvid against raw 7zz on the same inputs and prints the ratio of the medians, for seven
# kinds of work:
#   1. create ZIP normal, 2 threads, 20,000 files of 1-3 KiB in 100 folders
#   2. the same on XFS with reflinks
#   3. create ZIP normal, 256 MiB mixed (half random, half text), XFS with reflinks
#   4. the same on the work folder's file system (ext4 on the machines we measure on)
#   5. extract the 20,000-file ZIP, 2 threads
#   6. extract a 256 MiB mixed ZIP, 2 threads
#   7. extract a ZIP whose work is inflating: four members of 40 MiB of executable code (the
#      machine's shared libraries end to end), deflate level 5; at 2 threads, and at 1 beside it
# Every figure is the median of RUNS runs (default 5), rotating which program goes first, with
# a sync before each run so that neither pays for the other's writeback. Raw 7zz gets the switches
# corvid gives it. Each row also prints the floor: the ratio of the engine runs the safety steps
# need (a private copy, the compression and the test; or the listing and the extraction), done
# with plain tools and nothing of ours, to raw 7zz; and the confined floor: the same with each
# engine run confined as corvid confines it. Raw 7zz inflates a ZIP on one core, and so do the
# floors; corvid shares an extraction among its threads, so its ratio may fall below them. The XFS
# rows need root: the script then makes a loop-mounted XFS image with reflinks (installing
# xfsprogs if mkfs.xfs is missing) and removes it on every way out; without root they are skipped.
# Usage: bench/corvid-vs-7zz.sh [BUILD_DIR] [RUNS] [ROWS]
# ROWS picks rows by number, separated by commas ("5,6,7"); by default every row.
set -euo pipefail
source "$(dirname "$0")/common.sh"

build=${1:-build}
runs=${2:-5}
rows=${3:-1,2,3,4,5,6,7}
threads=2
corvid=$(realpath "$build/bin/corvid")
launcher=$(realpath "$build/bin/corvid-sandbox-exec")
sevenzip=$(command -v 7zz)
# Resolved: a confined run sees only the resolved places it is given.
work=$(realpath "$(mktemp -d "${TMPDIR:-/tmp}/corvid-bench-XXXXXX")")
image="$work.xfs.img"
mountpoint="$work/xfs"
loop=""

cleanup() {
    if mountpoint -q "$mountpoint" 2>/dev/null; then umount "$mountpoint" || umount -l "$mountpoint"; fi
    if [[ -n $loop ]]; then losetup -d "$loop" 2>/dev/null || true; fi
    rm -f "$image"
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

zip_switches=(a -tzip -mx5 "-mmt=$threads" -y -sse -spd -sccUTF-8 -bsp1 -bb0
    -mm=Deflate -mcu=on -mtc=off -mta=off -scsUTF-8)

# One timed run each; the result goes into `raw` or `ours`. Outputs are removed before the sync.
create_raw() { # source output-folder
    rm -rf "$2" && mkdir "$2" && sync
    local start
    start=$(now)
    (cd "$(dirname "$1")" && "$sevenzip" "${zip_switches[@]}" -- "$2/raw.zip" "$(basename "$1")" >/dev/null)
    raw+=("$(since "$start")")
}
create_ours() { # source output-folder
    rm -rf "$2" && mkdir "$2" && sync
    local start
    start=$(now)
    "$corvid" --quiet create --format zip --level normal --threads "$threads" "$2/ours.zip" "$1" >/dev/null
    ours+=("$(since "$start")")
}
extract_raw() { # archive output-folder
    rm -rf "$2" && mkdir "$2" && sync
    local start
    start=$(now)
    "$sevenzip" x -y -bd -bso0 -o"$2/raw" -- "$1"
    raw+=("$(since "$start")")
}
extract_corvid() { # threads archive output-folder; prints the seconds
    rm -rf "$3" && mkdir "$3" && sync
    local start
    start=$(now)
    "$corvid" --quiet extract --threads "$1" "$2" "$3" >/dev/null
    since "$start"
}
extract_ours() { ours+=("$(extract_corvid "$threads" "$@")"); }
# The same on one thread: the engine runs as one, as raw 7zz does.
extract_single() { single+=("$(extract_corvid 1 "$@")"); }

# The fixed part of every profile corvid writes: the system's programs, libraries and the few
# files 7zz reads are readable, /dev/null writable, nothing else.
profile_base='(version 1)(allow default)(deny file-read*)(deny file-write*)(deny network*)'
for folder in /usr /bin /sbin /lib /lib32 /lib64; do
    profile_base+="(allow file-read* (subpath \"$folder\"))"
done
system_files=(/etc/ld.so.cache /etc/localtime /sys/devices/system/cpu/possible
    /sys/devices/system/cpu/online)
for file in "${system_files[@]}" /dev/null /dev/urandom; do
    profile_base+="(allow file-read* (literal \"$file\"))"
done
profile_base+='(allow file-write* (literal "/dev/null"))'

# bubblewrap's view of the system as corvid makes it: the system folders (links recreated as
# links), the system files, /dev, /proc and the launcher.
view=(--die-with-parent --new-session --unshare-all)
for folder in /usr /bin /sbin /lib /lib32 /lib64; do
    if [[ -L $folder ]]; then
        view+=(--symlink "$(readlink "$folder")" "$folder")
    elif [[ -d $folder ]]; then
        view+=(--ro-bind "$folder" "$folder")
    fi
done
for file in "${system_files[@]}"; do view+=(--ro-bind-try "$file" "$file"); done
view+=(--dev /dev --proc /proc --ro-bind "$launcher" "$launcher")

# PROGRAM [ARGUMENT...] confined as corvid confines an engine run: the Landlock launcher, inside
# bubblewrap where bubblewrap can make its namespaces, reading only READABLE (a file, if given)
# and writing only into WRITABLE (if given).
confined() { # writable readable program [argument...]
    local writable=$1 readable=$2
    shift 2
    local profile=$profile_base directory=/
    [[ -n $writable && $PWD/ == "$writable"/* ]] && directory=$PWD
    [[ -n $readable ]] && profile+="(allow file-read* (literal \"$readable\"))"
    [[ -n $writable ]] && profile+="(allow file-write* (subpath \"$writable\"))"
    if [[ $bubblewrap == yes ]]; then
        bwrap "${view[@]}" ${readable:+--ro-bind "$readable" "$readable"} \
            ${writable:+--bind "$writable" "$writable"} --remount-ro / --chdir "$directory" \
            -- "$launcher" -p "$profile" "$@"
    else
        "$launcher" -p "$profile" "$@"
    fi
}
bubblewrap=no
if bwrap "${view[@]}" --remount-ro / -- /usr/bin/true 2>/dev/null; then
    bubblewrap=yes
fi

# The engine runs the safety steps cannot do without, with nothing of ours around them: for a
# creation the private copy of the sources (copied as corvid copies them: files under 8 KiB byte
# by byte, larger ones as reflinks where the file system shares extents; `reflink` is the cp
# mode for the row's files), the compression and the test of the new archive; for an extraction
# the listing that is checked before anything is written, then the extraction. Run plainly, their
# ratio to raw 7zz is the floor; each run confined as corvid confines it, the confined floor.

# PROGRAM [ARGUMENT...] as it is: the plain floor's way to run the engine (WRITABLE and READABLE
# are ignored).
plain() { # writable readable program [argument...]
    shift 2
    "$@"
}

# The engine runs of a creation or an extraction, each run by RUNNER (`plain` or `confined`);
# the seconds go into the array named RESULTS.
create_steps() { # runner results source output-folder
    local runner=$1 source=$3 output=$4
    local -n results=$2
    rm -rf "$output" && mkdir "$output" && sync
    local start
    start=$(now)
    mkdir "$output/input"
    cp -r --reflink="$reflink" "$source" "$output/input/"
    (cd "$output/input" && "$runner" "$output" "" "$sevenzip" "${zip_switches[@]}" \
        -- "$output/floor.zip" "$(basename "$source")" >/dev/null)
    "$runner" "" "$output/floor.zip" "$sevenzip" t -y -bd -sccUTF-8 -- "$output/floor.zip" >/dev/null
    results+=("$(since "$start")")
}
extract_steps() { # runner results archive output-folder
    local runner=$1 archive=$3 output=$4
    local -n results=$2
    rm -rf "$output" && mkdir -p "$output/floor" && sync
    local start
    start=$(now)
    "$runner" "" "$archive" "$sevenzip" l -slt -sccUTF-8 -- "$archive" >/dev/null
    "$runner" "$output/floor" "$archive" "$sevenzip" x -y -bd -bso0 -o"$output/floor" -- "$archive"
    results+=("$(since "$start")")
}
create_floor() { create_steps plain floor "$@"; }
create_confined() { create_steps confined confinedFloor "$@"; }
extract_floor() { extract_steps plain floor "$@"; }
extract_confined() { extract_steps confined confinedFloor "$@"; }

# The timed variants of a row, each a function KIND_VARIANT; "single" (corvid on one thread)
# only where a row asks for it.
variants=(raw ours floor confined)

measure() { # label kind input output-folder [reflink]
    local label=$1 kind=$2 input=$3 output=$4
    reflink=${5:-auto}
    raw=() ours=() single=() floor=() confinedFloor=()
    local count=${#variants[@]}
    for ((run = 1; run <= runs; run++)); do
        # Rotate which program goes first, so none always meets another's writeback.
        for ((step = 0; step < count; step++)); do
            "${kind}_${variants[(run + step) % count]}" "$input" "$output"
        done
    done
    rm -rf "$output"
    local r o f c
    r=$(median "${raw[@]}")
    o=$(median "${ours[@]}")
    f=$(median "${floor[@]}")
    c=$(median "${confinedFloor[@]}")
    printf '%-56s raw 7zz %6.2f s   corvid %6.2f s   ratio %.3f' "$label" "$r" "$o" "$(ratio "$o" "$r")"
    if ((${#single[@]})); then
        local s
        s=$(median "${single[@]}")
        printf '   at 1 thread %6.2f s   ratio %.3f' "$s" "$(ratio "$s" "$r")"
    fi
    printf '   floor %.3f   confined %.3f\n' "$(ratio "$f" "$r")" "$(ratio "$c" "$r")"
}

make_xfs() {
    if [[ $(id -u) -ne 0 ]]; then
        echo "XFS rows skipped: making a loop-mounted image needs root" >&2
        return 1
    fi
    if ! command -v mkfs.xfs >/dev/null; then
        apt-get install -y -qq xfsprogs >/dev/null
    fi
    truncate -s 3G "$image"
    mkfs.xfs -q -m reflink=1 "$image"
    # Direct I/O, so that the image's writes are not cached a second time by the file system
    # holding it.
    loop=$(losetup --find --show --direct-io=on "$image")
    mkdir -p "$mountpoint"
    mount "$loop" "$mountpoint"
}

# Whether row NUMBER was asked for.
wanted() { [[ ,$rows, == *,$1,* ]]; }

filesystem=$(findmnt -n -o FSTYPE -T "$work")
echo "corvid $corvid, 7zz $sevenzip, $runs runs each, work folder on $filesystem"
if wanted 1 || wanted 2 || wanted 5; then make_small "$work/small" 20000 200; fi
if wanted 3 || wanted 4 || wanted 6; then make_mixed 128 128 "$work/mixed"; fi

if wanted 1; then
    measure "1. create ZIP, 20,000 files of 1-3 KiB ($filesystem)" create "$work/small" "$work/out" never
fi
if (wanted 2 || wanted 3) && make_xfs; then
    if wanted 2; then
        cp -r "$work/small" "$mountpoint/" && sync
        measure "2. create ZIP, 20,000 files of 1-3 KiB (xfs, reflinks)" create \
            "$mountpoint/small" "$mountpoint/out" never
    fi
    if wanted 3; then
        cp -r "$work/mixed" "$mountpoint/" && sync
        measure "3. create ZIP, 256 MiB mixed (xfs, reflinks)" create "$mountpoint/mixed" "$mountpoint/out"
    fi
fi
if wanted 4; then
    measure "4. create ZIP, 256 MiB mixed ($filesystem)" create "$work/mixed" "$work/out"
fi

if wanted 5; then
    (cd "$work" && "$sevenzip" "${zip_switches[@]}" -- small.zip small >/dev/null)
    rm -rf "$work/small"
    measure "5. extract the 20,000-file ZIP ($filesystem)" extract "$work/small.zip" "$work/out"
    rm -f "$work/small.zip"
fi
if wanted 6; then
    (cd "$work" && "$sevenzip" "${zip_switches[@]}" -- mixed.zip mixed >/dev/null)
    rm -rf "$work/mixed"
    measure "6. extract the 256 MiB mixed ZIP ($filesystem)" extract "$work/mixed.zip" "$work/out"
    rm -f "$work/mixed.zip"
fi
rm -rf "$work/small" "$work/mixed"

if wanted 7; then
    make_executables "$work/code" 4 40
    (cd "$work" && "$sevenzip" "${zip_switches[@]}" -- code.zip code >/dev/null)
    rm -rf "$work/code"
    variants=(raw ours single floor confined)
    measure "7. extract 4 x 40 MiB of code, deflate 5 ($filesystem)" extract "$work/code.zip" "$work/out"
fi
