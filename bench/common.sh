# The clock, the median and the generated inputs of the benchmark scripts, which source this
# file; it does nothing on its own.

now() { date +%s.%N; }
# Seconds since START (a `now` reading).
since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.4f", b - a }'; }
# The middle of the values (the lower middle of an even count).
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { print a / b }'; }

# FOLDER COUNT PER_FOLDER: COUNT text files of 1 to 3 KiB, PER_FOLDER in each folder dNNN. The
# same arguments always give the same files.
make_small() {
    python3 - "$@" <<'PY'
import os, random, sys
root, count, per_folder = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
words = "archive folder engine listing entry small file name size data window cancel".split()
generator = random.Random(7)
for i in range(count):
    folder = os.path.join(root, f"d{i // per_folder:03d}")
    os.makedirs(folder, exist_ok=True)
    size = generator.randrange(1024, 3072)
    text = " ".join(generator.choice(words) for _ in range(size // 6))[:size]
    with open(os.path.join(folder, f"file-{i % per_folder:03d}.txt"), "w") as out:
        out.write(text)
PY
}

# MIB_RANDOM MIB_TEXT FOLDER: files of 64 MiB, MIB_RANDOM MiB of them from /dev/urandom and
# MIB_TEXT MiB of repeated text.
make_mixed() {
    mkdir -p "$3"
    for ((i = 0; i < $1 / 64; i++)); do head -c 67108864 /dev/urandom >"$3/random-$i.bin"; done
    python3 - "$3" "$2" <<'PY'
import sys
line = b"The quick brown fox jumps over the lazy dog, again and again. 0123456789\n"
block = line * 14563  # about 1 MiB
for i in range(int(sys.argv[2]) // 64):
    with open(f"{sys.argv[1]}/text-{i}.txt", "wb") as out:
        for _ in range(64):
            out.write(block)
PY
}

# FOLDER COUNT MIB: COUNT files of MIB MiB each, made of the machine's shared libraries (the
# files under /usr/lib named *.so or *.so.N, in name order) laid end to end: executable code,
# which deflate squeezes to about a third and inflates at the speed of one core.
make_executables() {
    python3 - "$@" <<'PY'
import os, sys
folder, count, size = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]) << 20
libraries = []
for root, folders, names in os.walk("/usr/lib"):
    folders.sort()
    for name in sorted(names):
        path = os.path.join(root, name)
        if (name.endswith(".so") or ".so." in name) and os.path.isfile(path) \
                and not os.path.islink(path):
            libraries.append(path)
os.makedirs(folder, exist_ok=True)
source = iter(libraries)
for i in range(count):
    with open(os.path.join(folder, f"code-{i}.bin"), "wb") as out:
        left = size
        while left > 0:
            with open(next(source), "rb") as library:
                data = library.read(left)
            out.write(data)
            left -= len(data)
PY
}
