"""Opening an archive, searching it and extracting it, and the menus, with the keyboard."""

import os
import unittest
import zipfile

from marlet_desktop import MarletTestCase


class OpenSearchExtract(MarletTestCase):
    def test_open_search_with_ctrl_f_and_extract_with_ctrl_e(self):
        archive = self.path("sample.zip")
        with zipfile.ZipFile(archive, "w") as made:
            made.writestr("docs/report.txt", "보고서\n")
            made.writestr("docs/notes.md", "# notes\n")
            made.writestr("photos/beach.jpg", b"j" * 2000)
        destination = self.path("out")
        os.makedirs(destination)
        marlet = self.start_marlet()
        marlet.wait_for_active_window("Marlet")

        # The open workspace, then its button: the dialog it opens answers the press only once
        # it has closed, so it is pressed from a second thread and used with the keyboard.
        marlet.find("check box", "압축 열기").toggle()
        pressing = marlet.wait_for("push button", "압축파일 선택").press_opening_dialog()
        marlet.answer_dialog("압축파일 열기", archive)
        pressing.join(timeout=30)
        self.assertFalse(pressing.is_alive())

        entries = marlet.wait_for("table", "압축파일 내용")
        marlet.wait_until(lambda: marlet.window.name == "sample.zip — Marlet", "the window title")
        marlet.wait_until(lambda: entries.row_count == 2, "the two folders at the top")

        # Ctrl+F finds from anywhere, in the whole archive; Esc clears the search.
        marlet.find("check box", "압축 열기").focus()
        marlet.keys("ctrl+f")
        search = marlet.wait_for("text", "파일 이름 검색")
        marlet.wait_for_focus("text", "파일 이름 검색")
        marlet.type_text("report")
        marlet.wait_until(lambda: entries.row_count == 1, "one result")
        marlet.wait_for("label", "검색 결과 1개")
        marlet.keys("Escape")
        marlet.wait_until(lambda: entries.row_count == 2 and search.text == "", "a cleared search")

        # Ctrl+E from inside the search field still extracts: the field keeps no window command.
        marlet.type_text("beach")
        marlet.wait_until(lambda: entries.row_count == 1, "one result")
        marlet.keys("ctrl+e")
        marlet.answer_dialog("압축을 풀 위치 선택", destination)

        marlet.wait_for("label", "압축을 모두 풀었습니다")
        extracted = os.path.join(destination, "sample")
        with open(os.path.join(extracted, "docs", "report.txt"), encoding="utf-8") as report:
            self.assertEqual(report.read(), "보고서\n")
        self.assertTrue(os.path.isfile(os.path.join(extracted, "photos", "beach.jpg")))

    def test_two_chosen_entries_are_extracted_with_ctrl_shift_e(self):
        archive = self.path("chosen.zip")
        with zipfile.ZipFile(archive, "w") as made:
            made.writestr("docs/report.txt", "report\n")
            made.writestr("docs/notes.md", "# notes\n")
            made.writestr("photos/beach.jpg", b"j" * 2000)
        destination = self.path("out")
        os.makedirs(destination)
        marlet = self.start_marlet(archive)
        entries = marlet.wait_for("table", "압축파일 내용")
        marlet.wait_until(lambda: entries.row_count == 2, "the two folders at the top")
        marlet.wait_for_active_window("chosen.zip")

        # The two files of "docs", chosen with the keyboard: Enter in the search moves on to the
        # first row, Enter on it shows what that folder holds, Shift+Down adds the next file.
        marlet.keys("ctrl+f")
        marlet.wait_for_focus("text", "파일 이름 검색")
        marlet.keys("Return")
        marlet.wait_for_focus_to_leave(("text", "파일 이름 검색"))
        marlet.keys("Return")
        marlet.wait_until(lambda: entries.column(0) == ["notes.md", "report.txt"],
                          "the files of docs")
        marlet.keys("shift+Down", "ctrl+shift+e")
        marlet.answer_dialog("압축을 풀 위치 선택", destination)

        marlet.wait_for("label", "선택한 항목 2개를 풀었습니다")
        extracted = os.path.join(destination, "chosen")
        produced = sorted(os.path.relpath(os.path.join(folder, name), extracted)
                          for folder, folders, files in os.walk(extracted)
                          for name in folders + files)
        self.assertEqual(produced, ["docs", "docs/notes.md", "docs/report.txt"])

    def test_ctrl_a_chooses_every_row_of_the_folder_shown(self):
        archive = self.path("every.zip")
        with zipfile.ZipFile(archive, "w") as made:
            made.writestr("one.txt", "one\n")
            made.writestr("two.txt", "two\n")
            made.writestr("three.txt", "three\n")
        destination = self.path("out")
        os.makedirs(destination)
        marlet = self.start_marlet(archive)
        entries = marlet.wait_for("table", "압축파일 내용")
        marlet.wait_until(lambda: entries.row_count == 3, "the three entries")
        marlet.wait_for_active_window("every.zip")

        marlet.keys("ctrl+f")
        marlet.wait_for_focus("text", "파일 이름 검색")
        marlet.keys("Return")
        marlet.wait_for_focus_to_leave(("text", "파일 이름 검색"))
        marlet.keys("ctrl+a", "ctrl+shift+e")
        marlet.answer_dialog("압축을 풀 위치 선택", destination)

        marlet.wait_for("label", "선택한 항목 3개를 풀었습니다")
        self.assertEqual(sorted(os.listdir(os.path.join(destination, "every"))),
                         ["one.txt", "three.txt", "two.txt"])

    def test_a_double_clicked_entry_opens_from_a_private_read_only_copy(self):
        archive = self.path("chosen.zip")
        with zipfile.ZipFile(archive, "w") as made:
            made.writestr("docs/report.txt", "report\n")
            made.writestr("photos/beach.jpg", b"j" * 2000)
        # The desktop's opener, standing in for xdg-open: it notes what it was given.
        opened = self.path("opened.txt")
        opener = self.write("bin/xdg-open",
                            f"#!/bin/sh\nprintf '%s\\n' \"$1\" >> '{opened}'\n")
        os.chmod(opener, 0o755)
        temporary = self.path("tmp")
        os.makedirs(temporary)
        marlet = self.start_marlet(archive, environment={
            "PATH": os.path.dirname(opener) + os.pathsep + os.environ["PATH"],
            "TMPDIR": temporary})
        entries = marlet.wait_for("table", "압축파일 내용")
        marlet.wait_until(lambda: entries.row_count == 2, "the two folders")
        marlet.wait_for_active_window("chosen.zip")

        # A double-click on a folder shows what it holds, on a file opens it.
        for name in ("docs", "report.txt"):
            cell = marlet.wait_for("table cell", name)
            x, y = cell.centre
            self.desktop.run(["xdotool", "mousemove", str(x), str(y),
                              "click", "--repeat", "2", "--delay", "80", "1"])
        marlet.wait_until(lambda: os.path.exists(opened), "the entry to be handed to the desktop")
        with open(opened) as record:
            url = record.read().strip()
        self.assertTrue(url.startswith("file://" + temporary + "/.corvid-"), url)
        copy = url[len("file://"):]
        with open(copy) as report:
            self.assertEqual(report.read(), "report\n")
        self.assertFalse(os.stat(copy).st_mode & 0o222)
        # Nothing was written beside the archive.
        self.assertFalse([name for name in os.listdir(self.home) if name.startswith("chosen")
                          and name != "chosen.zip"])

        # Quitting removes the copy.
        marlet.keys("ctrl+q")
        marlet.process.wait(timeout=30)
        self.assertEqual([name for name in os.listdir(temporary) if name.startswith(".corvid-")],
                         [])

    def test_folders_are_entered_and_left_with_the_keyboard_and_sorted_by_size(self):
        archive = self.path("folders.zip")
        with zipfile.ZipFile(archive, "w") as made:
            made.writestr("docs/big.bin", b"b" * 5000)
            made.writestr("docs/report.txt", "report\n")
            made.writestr("docs/sub/deep.txt", "deep\n")
            made.writestr("top.txt", "top\n")
        marlet = self.start_marlet(archive)
        entries = marlet.wait_for("table", "압축파일 내용")
        marlet.wait_until(lambda: entries.column(0) == ["docs", "top.txt"], "the top level")
        marlet.wait_for_active_window("folders.zip")

        marlet.keys("ctrl+f")
        marlet.wait_for_focus("text", "파일 이름 검색")
        marlet.keys("Return")
        marlet.wait_for_focus_to_leave(("text", "파일 이름 검색"))
        # Enter shows the folder's items, its folders first; Backspace goes back up.
        marlet.keys("Return")
        marlet.wait_until(lambda: entries.column(0) == ["sub", "big.bin", "report.txt"],
                          "the items of docs")
        marlet.wait_for("label", "docs")
        marlet.keys("Return")
        marlet.wait_until(lambda: entries.column(0) == ["deep.txt"], "the items of docs/sub")
        marlet.keys("BackSpace")
        marlet.wait_until(lambda: entries.row_count == 3, "docs again")
        marlet.keys("alt+Up")
        marlet.wait_until(lambda: entries.column(0) == ["docs", "top.txt"], "the top level")

        # A click on the size column's header sorts by size, a second one the other way;
        # folders stay first.
        marlet.keys("Return")
        marlet.wait_until(lambda: entries.row_count == 3, "the items of docs")
        for shift, expected in ((0, ["sub", "report.txt", "big.bin"]),
                                (15, ["sub", "big.bin", "report.txt"])):
            # Found again each time: a table's accessible parts are made anew as its rows change.
            # The second click lands apart from the first, so that it is no double-click.
            x, y = marlet.wait_for("table column header", "크기").centre
            self.desktop.run(["xdotool", "mousemove", str(x + shift), str(y), "click", "1"])
            marlet.wait_until(lambda: entries.column(0) == expected, f"the order {expected}")

        # A search looks through the whole archive and says how much it found.
        marlet.keys("ctrl+f")
        marlet.type_text("txt")
        marlet.wait_for("label", "검색 결과 3개")
        marlet.wait_until(lambda: sorted(entries.column(0)) ==
                          ["docs/report.txt", "docs/sub/deep.txt", "top.txt"], "the results")

    def test_a_running_extraction_is_cancelled_with_ctrl_period_and_leaves_nothing(self):
        # 2 GiB of zeros packed into 9 MB: inflating and writing it takes the engine seconds.
        archive = self.path("zeros.zip")
        with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as made:
            with made.open("zeros.bin", "w", force_zip64=True) as member:
                block = bytes(1 << 20)
                for _ in range(2048):
                    member.write(block)
        destination = self.path("out")
        os.makedirs(destination)
        marlet = self.start_marlet(archive)
        entries = marlet.wait_for("table", "압축파일 내용")
        marlet.wait_until(lambda: entries.row_count == 1, "the entry")
        marlet.wait_for_active_window("zeros.zip")

        marlet.keys("ctrl+e")
        marlet.answer_dialog("압축을 풀 위치 선택", destination)
        marlet.wait_for("label", "압축 푸는 중")
        marlet.keys("ctrl+period")

        marlet.wait_for("label", "작업을 취소했습니다")
        self.assertIsNone(marlet.find("alert", lambda name: True))
        # The staging folder is gone before the cancellation is shown, and nothing was published.
        self.assertEqual(os.listdir(destination), [])
        self.assertEqual([name for name in os.listdir(self.path()) if name.startswith(".corvid-")],
                         [])

    def test_the_keyboard_comes_back_to_the_button_that_started_the_work(self):
        archive = self.path("checked.zip")
        with zipfile.ZipFile(archive, "w") as made:
            made.writestr("report.txt", "report\n")
        marlet = self.start_marlet(archive)
        entries = marlet.wait_for("table", "압축파일 내용")
        marlet.wait_until(lambda: entries.row_count == 1, "the entry")
        marlet.wait_for_active_window("checked.zip")

        # The button is disabled while its work runs; the keyboard must not be left on the
        # sidebar, where the next Enter would switch workspaces.
        marlet.wait_for("push button", "압축파일 검사").focus()
        marlet.wait_for_focus("push button", "압축파일 검사")
        marlet.keys("Return")
        marlet.wait_for("label", "압축파일에 문제가 없습니다")
        marlet.wait_for_focus("push button", "압축파일 검사")

    def test_the_menus_answer_f10_and_their_alt_keys(self):
        marlet = self.start_marlet()
        marlet.wait_for_active_window("Marlet")
        marlet.keys("F10")
        marlet.wait_for("menu item", "Marlet에 관하여(A)", what="the first menu, opened by F10")
        marlet.keys("Escape", "Escape")
        marlet.wait_until(lambda: marlet.find("menu item", "Marlet에 관하여(A)") is None,
                          "the menu to close")
        # Alt+F opens "파일(F)", and O its "압축파일 열기(O)…" (spoken without the &).
        marlet.keys("alt+f")
        marlet.wait_for("menu item", "압축파일 열기(O)…")
        marlet.keys("o")
        marlet.wait_for("dialog", "압축파일 열기")
        marlet.wait_for_active_window("압축파일 열기")
        marlet.keys("Escape")
        marlet.wait_until(lambda: marlet.find("dialog", "압축파일 열기") is None,
                          "the dialog to close")


if __name__ == "__main__":
    unittest.main()
