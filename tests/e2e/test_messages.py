"""What a person reads when something cannot be done."""

import unittest

from marlet_desktop import MarletTestCase


class Messages(MarletTestCase):
    def test_a_picture_renamed_zip_is_named_in_one_korean_sentence(self):
        picture = self.write("사진.zip", b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 40)
        # Opened as a desktop opens a double-clicked file.
        marlet = self.start_marlet(picture)

        alert = marlet.wait_for("alert", "작업 안내", what="the alert")
        marlet.wait_for_active_window("작업 안내")
        sentence = " ".join(label.name for label in marlet.controls("label", alert))
        self.assertIn("‘사진.zip’", sentence)
        self.assertIn("압축파일이 아니거나", sentence)
        for engine_words in ("ERROR", "Is not archive", "Cannot open", "코드"):
            self.assertNotIn(engine_words, sentence)

        # Enter answers the alert's one button; the status line says the work was not done.
        marlet.keys("Return")
        marlet.wait_until(lambda: not alert.showing, "the alert to close")
        marlet.wait_for("label", "작업을 완료하지 못했습니다")
        self.assertEqual(marlet.window.name, "Marlet")


if __name__ == "__main__":
    unittest.main()
