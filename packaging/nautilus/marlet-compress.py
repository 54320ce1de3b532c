# "압축하기" in the Nautilus context menu: hands the selected files and folders to Marlet, which
# makes a ZIP next to them. Loaded by nautilus-python (Debian package python3-nautilus) from
# /usr/share/nautilus-python/extensions/.
import subprocess

import gi

# Nautilus 43 and later offer API 4.0; older releases only 3.0. Whichever is present is used.
try:
    gi.require_version("Nautilus", "4.0")
except ValueError:
    gi.require_version("Nautilus", "3.0")

from gi.repository import GObject, Gio, Nautilus  # noqa: E402

# The kinds of item Marlet compresses: anything else (a device, a socket) would only be refused.
_COMPRESSIBLE = (Gio.FileType.REGULAR, Gio.FileType.DIRECTORY)


def _local_paths(files):
    """The selection's local paths, or nothing when any item has none.

    A selection that mixes local and remote items gets no menu item rather than an archive that
    silently leaves part of it out.
    """
    paths = []
    for item in files:
        location = item.get_location()
        path = location.get_path() if location is not None else None
        if not path or item.get_file_type() not in _COMPRESSIBLE:
            return []
        paths.append(path)
    return paths


def _compress(_menu_item, paths):
    # No shell: every path goes to Marlet as one argument, whatever characters it holds, and
    # after "--", so that none is taken for an option. A new session keeps Marlet running when
    # this Nautilus window closes.
    try:
        subprocess.Popen(
            ["marlet", "--service", "compress", "--", *paths],
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
            start_new_session=True,
            close_fds=True,
        )
    except OSError as error:
        print(f"marlet-compress: marlet could not be started: {error}")


class MarletCompressMenu(GObject.GObject, Nautilus.MenuProvider):
    def get_file_items(self, *arguments):
        # API 4.0 calls get_file_items(files), API 3.0 get_file_items(window, files).
        if len(arguments) not in (1, 2):
            return []
        files = arguments[-1]
        paths = _local_paths(files or [])
        if not paths:
            return []
        item = Nautilus.MenuItem(
            name="MarletCompress::compress",
            label="압축하기",
            tip="선택한 항목을 ZIP 파일로 압축합니다",
        )
        item.connect("activate", _compress, paths)
        return [item]
