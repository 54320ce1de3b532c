#!/usr/bin/env python3
"""Writes the listing fuzzer's seeds: what `7zz l -slt -sccUTF-8` really prints for a handful of
archives made on the spot, one file per archive. Starting from real listings lets the fuzzer
spend its time on the variations of 7zz's output rather than on rediscovering its layout.

Each archive exercises something the parser decides on: folders, tar's "./" prefix, a bare
compressed stream, encryption, Hangul names (in UTF-8, in CP949 and as raw bytes), links, devices
and names that must be refused.
An archive whose tool is missing is skipped with a note; 7zz, tar and gzip are required.
"""

import argparse
import io
import os
import shutil
import subprocess
import sys
import tarfile
import tempfile
import zipfile
from pathlib import Path

# Fixed times keep the seeds the same from one build to the next.
FIXED_TIME = 1_704_067_200  # 2024-01-01 00:00:00 UTC
ZIP_TIME = (2024, 1, 1, 0, 0, 0)


def run(command, cwd):
    subprocess.run(command, cwd=cwd, check=True, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


def write_tree(root: Path):
    """A small tree with nested folders, an empty folder and an empty file."""
    files = {
        "docs/readme.txt": b"Marlet seed\n",
        "docs/sub/deep.txt": b"deep\n" * 40,
        "top.bin": bytes(range(256)) * 4,
        "empty.txt": b"",
    }
    for name, content in files.items():
        path = root / name
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(content)
    (root / "empty").mkdir()
    fix_times(root)


def fix_times(root: Path):
    for path in [*root.rglob("*"), root]:
        os.utime(path, (FIXED_TIME, FIXED_TIME), follow_symlinks=False)


def zip_entries(archive: Path, entries, comment=b""):
    """A ZIP written entry by entry, so it may hold names no file system would."""
    with zipfile.ZipFile(archive, "w") as out:
        for name, content in entries:
            info = zipfile.ZipInfo(name, ZIP_TIME)
            if name.endswith("/"):
                info.external_attr = (0o40755 << 16) | 0x10
            else:
                info.external_attr = 0o100644 << 16
                info.compress_type = zipfile.ZIP_DEFLATED
            out.writestr(info, content)
        out.comment = comment


class LegacyName(zipfile.ZipInfo):
    """A ZIP entry whose name is stored in CP949, or as the bytes in `stored_name`, with the UTF-8
    flag cleared."""

    stored_name = None

    def _encodeFilenameFlags(self):
        name = self.stored_name or self.filename.encode("cp949")
        return name, self.flag_bits & ~0x800


def tar_members(archive: Path, members):
    """A tar written member by member, for kinds a build machine cannot create as files."""
    with tarfile.open(archive, "w", format=tarfile.GNU_FORMAT) as out:
        for info, content in members:
            info.mtime = FIXED_TIME
            if content is None:
                out.addfile(info)
            else:
                info.size = len(content)
                out.addfile(info, fileobj=io.BytesIO(content))


def member(name, kind, mode=0o644, **fields):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.mode = mode
    for key, value in fields.items():
        setattr(info, key, value)
    return info


def make_archives(work: Path, have):
    """Makes every archive under `work` and yields (seed name, archive file name)."""
    tree = work / "tree"
    tree.mkdir()
    write_tree(tree)

    zip_entries(work / "folders.zip", [
        ("docs/", b""),
        ("docs/readme.txt", b"Marlet seed\n"),
        ("docs/sub/", b""),
        ("docs/sub/deep.txt", b"deep\n" * 40),
        ("empty/", b""),
        ("top.bin", bytes(range(256))),
    ], comment=b"archive comment")
    yield "zip-folders", "folders.zip"

    zip_entries(work / "hangul.zip", [
        ("문서/", b""),
        ("문서/보고서.txt", "한글 내용\n".encode()),
        ("사진/여름 휴가/바다.jpg", b"\xff\xd8\xff\xe0" * 16),
        ("e\u0301clair.txt", b"decomposed accent"),
    ])
    yield "zip-hangul", "hangul.zip"

    # Names stored in CP949 without the UTF-8 flag, as a Korean Windows PC writes them: the
    # parser decodes them, and keeps the stored spelling beside each decoded path.
    with zipfile.ZipFile(work / "cp949.zip", "w") as out:
        for name, content in [("문서/", b""), ("문서/보고서.txt", b"report"),
                              ("사진/2024 여행/바다.jpg", b"sea"), ("readme 한글.txt", b"mixed")]:
            info = LegacyName(name, ZIP_TIME)
            info.create_system = 0
            info.external_attr = 0x10 if name.endswith("/") else 0
            out.writestr(info, content)
    yield "zip-cp949-names", "cp949.zip"

    # Names as raw bytes, read as UTF-16 under that code page: a Hangul syllable on each side of a
    # stored ".." (U+2E2E decoded) and of a stored "...." that is only a name, and a C1 control.
    with zipfile.ZipFile(work / "raw-bytes.zip", "w") as out:
        for name, content in [(b"\xd5\x4c/../\xd5\x4c\xd5\x4c", b"escape"),
                              (b"\xd5\x4c/....", b"dots"),
                              ("a\u009b31mb.txt".encode(), b"csi")]:
            info = LegacyName(name.decode("latin-1"), ZIP_TIME)
            info.stored_name = name
            info.create_system = 0
            out.writestr(info, content)
    yield "zip-raw-byte-names", "raw-bytes.zip"

    # Names the parser must refuse: a parent step, an absolute path, a backslash, a pair that
    # differs only by case, and a file that is also used as a folder.
    zip_entries(work / "unsafe.zip", [
        ("../escape.txt", b"x"),
        ("/etc/absolute.txt", b"x"),
        ("dir\\backslash.txt", b"x"),
        ("Case.txt", b"x"),
        ("case.txt", b"x"),
        ("file", b"x"),
        ("file/inside.txt", b"x"),
    ])
    yield "zip-unsafe-names", "unsafe.zip"

    run([have["7zz"], "a", "-t7z", "-bd", "--", str(work / "folders.7z"),
         "docs", "empty", "top.bin", "empty.txt"], cwd=tree)
    yield "7z-folders", "folders.7z"

    hangul_tree = work / "한글"
    (hangul_tree / "보고서 폴더").mkdir(parents=True)
    (hangul_tree / "보고서 폴더" / "결과.txt").write_text("결과\n", encoding="utf-8")
    (hangul_tree / "메모.txt").write_text("메모\n", encoding="utf-8")
    fix_times(hangul_tree)
    run([have["7zz"], "a", "-t7z", "-bd", "--", str(work / "hangul.7z"), "."], cwd=hangul_tree)
    yield "7z-hangul", "hangul.7z"

    run([have["7zz"], "a", "-t7z", "-bd", "-psecret", "--", str(work / "encrypted.7z"),
         "docs"], cwd=tree)
    yield "7z-encrypted-entries", "encrypted.7z"

    run(["tar", "-cf", str(work / "dot-prefix.tar"), "--sort=name", "--owner=0", "--group=0",
         "-C", str(tree), "."], cwd=work)
    yield "tar-dot-prefix", "dot-prefix.tar"

    run(["tar", "-cf", str(work / "hangul.tar"), "--sort=name", "-C", str(hangul_tree), "."],
        cwd=work)
    yield "tar-hangul", "hangul.tar"

    links = work / "links"
    links.mkdir()
    (links / "target.txt").write_text("target\n")
    os.symlink("target.txt", links / "symbolic")
    os.symlink("../../outside", links / "escaping")
    os.link(links / "target.txt", links / "hard")
    fix_times(links)
    run(["tar", "-cf", str(work / "links.tar"), "--sort=name", "-C", str(links), "."], cwd=work)
    yield "tar-links", "links.tar"

    tar_members(work / "special.tar", [
        (member("dev/", tarfile.DIRTYPE, 0o755), None),
        (member("dev/null", tarfile.CHRTYPE, 0o666, devmajor=1, devminor=3), None),
        (member("dev/loop0", tarfile.BLKTYPE, 0o660, devmajor=7, devminor=0), None),
        (member("pipe", tarfile.FIFOTYPE, 0o644), None),
        (member("setuid-tool", tarfile.REGTYPE, 0o4755), b"#!/bin/sh\n"),
        (member("sticky/", tarfile.DIRTYPE, 0o1777), None),
    ])
    yield "tar-devices-and-modes", "special.tar"

    shutil.copyfile(tree / "docs" / "sub" / "deep.txt", work / "notes.txt")
    os.utime(work / "notes.txt", (FIXED_TIME, FIXED_TIME))
    run(["gzip", "-k", "-f", "notes.txt"], cwd=work)
    yield "gz-named-stream", "notes.txt.gz"

    # Without a stored name the listing gives no path, and the entry is named after the archive.
    with open(work / "anonymous.gz", "wb") as out:
        subprocess.run(["gzip", "-n", "-c", "notes.txt"], cwd=work, check=True, stdout=out)
    yield "gz-anonymous-stream", "anonymous.gz"

    run(["tar", "-czf", str(work / "tree.tar.gz"), "--sort=name", "-C", str(tree), "."], cwd=work)
    yield "tar-gz", "tree.tar.gz"

    if "bzip2" in have:
        run(["bzip2", "-k", "-f", "notes.txt"], cwd=work)
        yield "bz2-stream", "notes.txt.bz2"
    if "xz" in have:
        run(["xz", "-k", "-f", "notes.txt"], cwd=work)
        yield "xz-stream", "notes.txt.xz"

    if "zip" in have:
        run(["zip", "-q", "-X", "-P", "secret", str(work / "encrypted.zip"), "top.bin",
             "docs/readme.txt"], cwd=tree)
        yield "zip-encrypted-entry", "encrypted.zip"
        # zip keeps a symbolic link as a link with -y; 7zz reports it in the entry's attributes.
        run(["zip", "-q", "-X", "-y", "-r", str(work / "symlink.zip"), "."], cwd=links)
        yield "zip-symlink", "symlink.zip"
    else:
        print("make_listing_seeds: zip not found, skipping the encrypted ZIP and ZIP link seeds",
              file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--7zz", dest="sevenzip", default=shutil.which("7zz"))
    parser.add_argument("output", type=Path)
    arguments = parser.parse_args()

    have = {}
    for tool in ("tar", "gzip", "zip", "bzip2", "xz"):
        if found := shutil.which(tool):
            have[tool] = found
    if not arguments.sevenzip:
        sys.exit("make_listing_seeds: 7zz not found")
    have["7zz"] = arguments.sevenzip
    for required in ("tar", "gzip"):
        if required not in have:
            sys.exit(f"make_listing_seeds: {required} not found")

    # The folder holds nothing but seeds, so a seed whose archive is no longer made disappears.
    if arguments.output.exists():
        shutil.rmtree(arguments.output)
    arguments.output.mkdir(parents=True)

    written = 0
    with tempfile.TemporaryDirectory(prefix="corvid-fuzz-seeds-") as temporary:
        work = Path(temporary)
        for seed, archive in make_archives(work, have):
            # Run beside the archive with a relative name, so the listing's header does not
            # carry the random temporary folder and the seeds stay the same between builds.
            listing = subprocess.run(
                [have["7zz"], "l", "-slt", "-sccUTF-8", "--", archive], cwd=work,
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            if not listing.stdout:
                sys.exit(f"make_listing_seeds: 7zz printed no listing for {archive}: "
                         f"{listing.stderr.decode(errors='replace')}")
            (arguments.output / seed).write_bytes(listing.stdout)
            written += 1
    print(f"make_listing_seeds: {written} seeds in {arguments.output}")


if __name__ == "__main__":
    main()
