"""What the file manager hands over: "여기에 압축 풀기" on archives, shown in the floating panel."""

import os
import unittest
import zipfile

from marlet_desktop import MarletTestCase


class ExtractHere(MarletTestCase):
    def test_esc_cancels_one_archive_and_the_next_is_extracted_beside_itself(self):
        # 2 GiB of zeros packed into 9 MB: inflating and writing it takes the engine seconds.
        with zipfile.ZipFile(self.path("zeros.zip"), "w", zipfile.ZIP_DEFLATED,
                             compresslevel=1) as made:
            with made.open("zeros.bin", "w", force_zip64=True) as member:
                block = bytes(1 << 20)
                for _ in range(2048):
                    member.write(block)
        # A name that looks like an option, beside a folder that already has its name.
        with zipfile.ZipFile(self.path("-notes.zip"), "w") as made:
            made.writestr("메모.txt", "새 메모\n")
        self.write("-notes/메모.txt", "있던 메모\n")

        marlet = self.start_service("extract", "zeros.zip", "-notes.zip")
        panel = marlet.window
        self.assertEqual(panel.name, "Marlet · 압축 풀기")
        marlet.wait_for("label", "zeros.zip")
        marlet.wait_for("label", "대기 중 1개")
        marlet.wait_for("label", "압축을 푸는 중…")

        # The panel never takes the keyboard by itself: a person clicks it, then Esc backs out.
        x, y = panel.centre
        self.desktop.run(["xdotool", "mousemove", str(x), str(y), "click", "1"])
        marlet.wait_for_active_window("Marlet · 압축 풀기")
        marlet.keys("Escape")
        marlet.wait_for("label", "작업을 취소했습니다")

        # The queue moves on, and a session started only for the file manager ends by itself.
        marlet.wait_until(lambda: marlet.process.poll() is not None, "marlet to end", timeout=60)
        self.assertEqual(marlet.process.returncode, 0)
        with open(self.path("-notes (2)", "메모.txt"), encoding="utf-8") as extracted:
            self.assertEqual(extracted.read(), "새 메모\n")
        with open(self.path("-notes", "메모.txt"), encoding="utf-8") as kept:
            self.assertEqual(kept.read(), "있던 메모\n")
        self.assertEqual(sorted(name for name in os.listdir(self.home) if not name.startswith(".")),
                         ["-notes", "-notes (2)", "-notes.zip", "zeros.zip"])
        self.assertEqual([name for name in os.listdir(self.home) if name.startswith(".corvid-")],
                         [])


if __name__ == "__main__":
    unittest.main()
