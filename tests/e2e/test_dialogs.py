"""The dialogs a person meets first: adding a file by its typed path, and saving under a name."""

import os
import unittest
import zipfile

from marlet_desktop import MarletTestCase


class Dialogs(MarletTestCase):
    def test_enter_at_start_opens_the_chooser_and_esc_closes_it(self):
        marlet = self.start_marlet()
        marlet.wait_for_active_window("Marlet")
        # The keyboard starts at the highlighted button, so Enter does what it says.
        marlet.wait_for_focus("push button", "파일 및 폴더 선택")
        marlet.keys("Return")
        chooser = marlet.wait_for("dialog", "압축할 파일과 폴더 선택")
        marlet.wait_for_active_window("압축할 파일과 폴더 선택")
        marlet.keys("Escape")
        marlet.wait_until(lambda: not chooser.showing, "the chooser to close")
        marlet.wait_for_focus("push button", "파일 및 폴더 선택")

    def test_one_file_is_added_by_typing_its_path(self):
        notes = self.write("files/minutes.txt", "회의 내용\n")
        self.write("files/other.txt", "not chosen\n")
        marlet = self.start_marlet()
        marlet.wait_for_active_window("Marlet")

        marlet.wait_for("push button", "파일 추가").press_opening_dialog()
        chooser = marlet.wait_for("dialog", "압축할 파일과 폴더 선택")
        marlet.wait_for_active_window("압축할 파일과 폴더 선택")
        # The name field has the keyboard: a whole path and Enter add that one file.
        marlet.type_text(notes)
        marlet.keys("Return")

        marlet.wait_until(lambda: not chooser.showing, "the chooser to close")
        table = marlet.wait_for("table", "압축할 항목")
        marlet.wait_until(lambda: table.row_count == 1, "the file to be listed")
        self.assertIn("minutes.txt", " ".join(control.name for control in marlet.controls()))

    def test_a_name_without_extension_is_saved_as_a_zip_and_a_taken_name_is_never_replaced(self):
        notes = self.write("files/notes.txt", "회의 내용\n")
        marlet = self.start_marlet(notes)
        marlet.wait_for("table", "압축할 항목")

        def save_as(typed):
            marlet.wait_for("push button", "압축 만들기…").press_opening_dialog()
            dialog = marlet.wait_for("dialog", "압축파일 저장")
            marlet.wait_for_active_window("압축파일 저장")
            # Qt's own dialog speaks Korean.
            names = [control.name for control in marlet.controls(root=dialog)]
            self.assertIn("취소", names)
            self.assertTrue(any(name.startswith("파일 이름") for name in names), names)
            marlet.keys("ctrl+a")
            marlet.type_text(typed)
            marlet.keys("Return")
            return dialog

        dialog = save_as("backup")
        archive = self.path("files", "backup.zip")
        marlet.wait_for("label", "압축파일을 만들었습니다")
        self.assertFalse(dialog.showing)
        with zipfile.ZipFile(archive) as made:
            self.assertEqual(made.namelist(), ["notes.txt"])
        kept = os.path.getmtime(archive)

        # The same name again: refused inside the dialog, the next free name offered instead.
        dialog = save_as("backup")
        warning = marlet.wait_for("alert", lambda name: True, what="the taken-name warning")
        warned = " ".join(label.name for label in marlet.controls("label", warning))
        self.assertIn("backup.zip", warned)
        marlet.wait_for_active_window(warning.name)
        marlet.keys("Return")
        marlet.wait_until(lambda: not warning.showing, "the warning to close")
        marlet.wait_for_active_window("압축파일 저장")
        marlet.keys("Return")
        second = self.path("files", "backup (2).zip")
        marlet.wait_until(lambda: os.path.exists(second), "backup (2).zip to be made")
        marlet.wait_until(lambda: not any(name.startswith(".corvid-")
                                          for name in os.listdir(self.path("files"))),
                          "the staging folder to go")
        with zipfile.ZipFile(second) as made:
            self.assertEqual(made.namelist(), ["notes.txt"])
        self.assertEqual(os.path.getmtime(archive), kept)


if __name__ == "__main__":
    unittest.main()
