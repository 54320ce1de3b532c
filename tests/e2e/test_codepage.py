"""An archive whose names are stored in a code page that is neither UTF-8 nor CP949: the window
asks for the code page with a preview, and the chosen one reads the listing and the extraction."""

import os
import unittest
import zipfile

from marlet_desktop import MarletTestCase


class CodePageName(zipfile.ZipInfo):
    """A name stored in `codec` without the UTF-8 flag, as DOS and Windows PCs store them."""

    codec = "cp866"

    def _encodeFilenameFlags(self):
        return self.filename.encode(self.codec), self.flag_bits & ~0x800


class CodePageChoice(MarletTestCase):
    def make_russian_zip(self):
        archive = self.path("russian.zip")
        with zipfile.ZipFile(archive, "w") as made:
            made.writestr(CodePageName("Мир/Привет.txt"), "привет\n".encode("utf-8"))
            made.writestr(CodePageName("Мир/Документ.txt"), b"doc\n")
            made.writestr("readme.txt", "ascii\n")
        return archive

    def test_a_cp866_archive_opens_in_the_chosen_code_page_and_extracts(self):
        archive = self.make_russian_zip()
        destination = self.path("out")
        os.makedirs(destination)
        marlet = self.start_marlet(archive)

        # The question, its choice focused: typing a code page's name finds it, and the preview
        # shows the stored names as that page reads them.
        dialog = marlet.wait_for("dialog", "파일 이름의 코드 페이지")
        marlet.wait_for_active_window("파일 이름의 코드 페이지")
        choice = marlet.wait_for("combo box", "코드 페이지", root=dialog)
        marlet.wait_until(lambda: choice.focused, "the focus on the code pages")
        marlet.type_text("CP866")
        marlet.wait_for("list item", "Мир/Привет.txt", root=dialog,
                        what="the preview in CP866")
        marlet.keys("Return")

        entries = marlet.wait_for("table", "압축파일 내용")
        # The top level: the folder the names read in CP866 make, and the file beside it.
        marlet.wait_until(lambda: entries.row_count == 2, "the folder and the file")
        marlet.wait_for("table cell", "Мир")
        marlet.wait_for("label", lambda name: name.endswith(" · 이름 CP866"),
                        what="the chosen code page in the archive's details")
        marlet.wait_for_active_window("russian.zip")

        marlet.keys("ctrl+e")
        marlet.answer_dialog("압축을 풀 위치 선택", destination)
        marlet.wait_for("label", "압축을 모두 풀었습니다")
        with open(os.path.join(destination, "russian", "Мир", "Привет.txt"), "rb") as extracted:
            self.assertEqual(extracted.read(), "привет\n".encode("utf-8"))
        self.assertEqual(sorted(os.listdir(os.path.join(destination, "russian"))),
                         ["readme.txt", "Мир"])

    def test_cancel_leaves_no_archive_and_no_alert(self):
        archive = self.make_russian_zip()
        marlet = self.start_marlet(archive)
        marlet.wait_for("dialog", "파일 이름의 코드 페이지")
        marlet.wait_for_active_window("파일 이름의 코드 페이지")
        marlet.keys("Escape")
        marlet.wait_until(lambda: marlet.find("dialog", "파일 이름의 코드 페이지") is None,
                          "the dialog to close")
        self.assertIsNone(marlet.find("alert", lambda name: True))
        self.assertIsNone(marlet.find("table cell", "Мир/Привет.txt"))
        self.assertEqual(sorted(os.listdir(self.home)), ["russian.zip"])


if __name__ == "__main__":
    unittest.main()
