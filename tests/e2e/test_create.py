"""Making an archive with the keyboard alone."""

import os
import unittest
import zipfile

from marlet_desktop import MarletTestCase


class KeyboardOnlyCreate(MarletTestCase):
    def test_tab_reaches_every_control_and_enter_saves_the_archive(self):
        notes = self.write("files/notes.txt", "회의 내용\n")
        photos = os.path.dirname(self.write("files/photos/beach.jpg", b"\xff\xd8" + b"j" * 4000))
        extra = self.write("files/extra.txt", "not wanted\n")
        # Handed over as a file manager hands them over.
        marlet = self.start_marlet(notes, photos, extra)
        marlet.wait_for_active_window("Marlet")
        table = marlet.wait_for("table", "압축할 항목")
        self.assertEqual(table.row_count, 3)

        # Tab from the sidebar visits every control in reading order, and leaves the table.
        marlet.find("check box", "압축 만들기").focus()
        marlet.wait_for_focus("check box", "압축 만들기")
        visited = []
        for _ in range(10):
            before = visited[-1] if visited else ("check box", "압축 만들기")
            marlet.keys("Tab")
            visited.append(marlet.wait_for_focus_to_leave(before))
            if visited[-1] == ("table", "압축할 항목"):
                # The last row, chosen with the arrow keys, goes with Delete.
                marlet.keys("Down", "Down", "Delete")
                marlet.wait_until(lambda: table.row_count == 2, "the row to be removed")
        self.assertEqual(visited, [
            ("check box", "압축 열기"),
            ("table", "압축할 항목"),
            ("push button", "파일 추가"),
            ("combo box", "압축 형식"),
            ("combo box", "압축 수준"),
            ("combo box", "CPU 사용"),
            ("check box", "암호 설정"),
            ("push button", "압축 만들기…"),
            ("check box", "압축 만들기"),
            ("check box", "압축 열기"),
        ])

        # Back to the create button, and Enter: the save dialog, a typed name, Enter.
        marlet.keys("shift+Tab", "shift+Tab")
        marlet.wait_for_focus("push button", "압축 만들기…")
        marlet.keys("Return")
        dialog = marlet.wait_for("dialog", "압축파일 저장")
        marlet.wait_for_active_window("압축파일 저장")
        marlet.keys("ctrl+a")
        marlet.type_text("keyboard.zip")
        marlet.keys("Return")

        archive = self.path("files", "keyboard.zip")
        marlet.wait_for("label", "압축파일을 만들었습니다")
        self.assertFalse(dialog.showing)
        with zipfile.ZipFile(archive) as made:
            self.assertEqual(sorted(made.namelist()), ["notes.txt", "photos/beach.jpg"])
        # Taken off the list, not off the disk.
        self.assertTrue(os.path.exists(extra))


if __name__ == "__main__":
    unittest.main()
