# "여기에 압축 풀기" in the Nautilus context menu: hands the selected archives to Marlet, which
# extracts each into a new folder beside it. Loaded by nautilus-python (Debian package
# python3-nautilus) from /usr/share/nautilus-python/extensions/.
import subprocess

import gi

# Nautilus 43 and later offer API 4.0; older releases only 3.0. Whichever is present is used.
try:
    gi.require_version("Nautilus", "4.0")
except ValueError:
    gi.require_version("Nautilus", "3.0")

from gi.repository import GObject, Gio, Nautilus  # noqa: E402

# The archives Marlet opens, by their MIME types (older and newer names alike).
_ARCHIVE_TYPES = frozenset(
    (
        "application/zip",
        "application/x-7z-compressed",
        "application/vnd.rar",
        "application/x-rar",
        "application/x-tar",
        "application/gzip",
        "application/x-gzip",
        "application/x-bzip2",
        "application/x-bzip",
        "application/x-xz",
        "application/x-compressed-tar",
        "application/x-bzip-compressed-tar",
        "application/x-bzip2-compressed-tar",
        "application/x-xz-compressed-tar",
    )
)


def _archive_paths(files):
    """The selection's local paths, or nothing unless every item is a local archive.

    A selection that also holds a folder, another file or a remote item gets no menu item rather
    than a request of which only part could be done.
    """
    paths = []
    for item in files:
        location = item.get_location()
        path = location.get_path() if location is not None else None
        if (
            not path
            or item.get_file_type() != Gio.FileType.REGULAR
            or item.get_mime_type() not in _ARCHIVE_TYPES
        ):
            return []
        paths.append(path)
    return paths


def _extract(_menu_item, paths):
    # No shell: every path goes to Marlet as one argument, whatever characters it holds, and
    # after "--", so that none is taken for an option. A new session keeps Marlet running when
    # this Nautilus window closes.
    try:
        subprocess.Popen(
            ["marlet", "--service", "extract", "--", *paths],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
            close_fds=True,
        )
    except OSError as error:
        print(f"marlet-extract: marlet could not be started: {error}")


class MarletExtractMenu(GObject.GObject, Nautilus.MenuProvider):
    def get_file_items(self, *arguments):
        # API 4.0 calls get_file_items(files), API 3.0 get_file_items(window, files).
        if len(arguments) not in (1, 2):
            return []
        files = arguments[-1]
        paths = _archive_paths(files or [])
        if not paths:
            return []
        item = Nautilus.MenuItem(
            name="MarletExtract::extract",
            label="여기에 압축 풀기",
            tip="선택한 압축 파일을 각각 옆의 새 폴더에 풉니다",
        )
        item.connect("activate", _extract, paths)
        return [item]
