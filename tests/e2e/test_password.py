"""An archive's password asked for in the window, and a new archive given one, with the keyboard."""

import os
import subprocess
import unittest

from marlet_desktop import MarletTestCase

WRONG_OR_DAMAGED = ("암호가 맞지 않거나 압축 파일이 손상되었습니다. 암호를 확인하고, 맞다면 원본 "
                    "압축 파일을 다시 받아 주세요.")


def seven_zip(*arguments, cwd=None):
    """Runs 7zz as a test oracle; a test's own fixture may name a password on its command line,
    Marlet never does."""
    return subprocess.run(["7zz", *arguments], cwd=cwd, capture_output=True, text=True)


class ArchivePassword(MarletTestCase):
    def test_a_wrong_password_is_said_and_the_right_one_opens_and_extracts(self):
        self.write("files/pay/slip.txt", "급여 명세서\n")
        self.write("files/pay/notes.txt", "notes\n")
        archive = self.path("secret.7z")
        made = seven_zip("a", "-bd", "-t7z", "-mhe=on", "-popen sesame", archive, ".",
                         cwd=self.path("files", "pay"))
        self.assertEqual(made.returncode, 0, made.stderr)
        destination = self.path("out")
        os.makedirs(destination)

        marlet = self.start_marlet(archive)
        marlet.wait_for("dialog", "암호 입력")
        marlet.wait_for_active_window("암호 입력")
        marlet.wait_for_focus("password text", "암호")
        marlet.type_text("wrong")
        marlet.keys("Return")
        # Asked again, saying why, with the field empty and the keyboard in it.
        marlet.wait_for("label", WRONG_OR_DAMAGED)
        marlet.wait_for_active_window("암호 입력")
        marlet.wait_for_focus("password text", "암호")
        marlet.type_text("open sesame")
        marlet.keys("Return")

        entries = marlet.wait_for("table", "압축파일 내용")
        marlet.wait_until(lambda: entries.row_count == 2, "the two entries")
        marlet.wait_until(lambda: marlet.find("dialog", "암호 입력") is None, "the prompt to close")
        marlet.wait_for_active_window("secret.7z")
        marlet.keys("ctrl+e")
        marlet.answer_dialog("압축을 풀 위치 선택", destination)

        marlet.wait_for("label", "압축을 모두 풀었습니다")
        with open(os.path.join(destination, "secret", "slip.txt"), encoding="utf-8") as slip:
            self.assertEqual(slip.read(), "급여 명세서\n")

    def test_cancelling_the_prompt_leaves_the_archive_shown_before(self):
        self.write("files/plain/a.txt", "a\n")
        plain = self.path("plain.7z")
        self.assertEqual(seven_zip("a", "-bd", plain, ".", cwd=self.path("files", "plain"))
                         .returncode, 0)
        secret = self.path("secret.7z")
        self.assertEqual(seven_zip("a", "-bd", "-mhe=on", "-pkey", secret, ".",
                                   cwd=self.path("files", "plain")).returncode, 0)
        marlet = self.start_marlet(plain)
        entries = marlet.wait_for("table", "압축파일 내용")
        marlet.wait_until(lambda: entries.row_count == 1, "the entry")
        marlet.wait_for_active_window("plain.7z")

        marlet.keys("ctrl+o")
        marlet.answer_dialog("압축파일 열기", secret)
        marlet.wait_for("dialog", "암호 입력")
        marlet.wait_for_active_window("암호 입력")
        marlet.keys("Escape")

        marlet.wait_until(lambda: marlet.find("dialog", "암호 입력") is None, "the prompt to close")
        marlet.wait_until(lambda: marlet.window.name == "plain.7z — Marlet", "the earlier title")
        entries = marlet.wait_for("table", "압축파일 내용")
        marlet.wait_until(lambda: entries.row_count == 1, "the earlier entry")
        self.assertIsNone(marlet.find("alert", lambda name: True))

    def test_a_new_archive_gets_the_password_typed_twice(self):
        notes = self.write("files/notes.txt", "회의 내용\n")
        marlet = self.start_marlet(notes)
        marlet.wait_for_active_window("Marlet")
        marlet.wait_for("table", "압축할 항목")
        create = marlet.wait_for("push button", "압축 만들기…")

        encrypt = marlet.wait_for("check box", "암호 설정")
        encrypt.focus()
        marlet.wait_for_focus("check box", "암호 설정")
        marlet.keys("space")
        marlet.keys("Tab")
        marlet.wait_for_focus("password text", "암호")
        marlet.type_text("Tiger 42")
        marlet.keys("Tab")
        marlet.wait_for_focus("password text", "암호 확인")
        marlet.type_text("Tiger 24")
        marlet.wait_for("label", "두 암호가 서로 다릅니다. 같은 암호를 두 번 입력해 주세요.")
        self.assertFalse(create.enabled)
        marlet.keys("ctrl+a")
        marlet.type_text("Tiger 42")
        marlet.wait_until(lambda: create.enabled, "the create button once the two agree")

        marlet.keys("Tab")
        marlet.wait_for_focus("push button", "압축 만들기…")
        marlet.keys("Return")
        marlet.wait_for("dialog", "압축파일 저장")
        marlet.wait_for_active_window("압축파일 저장")
        marlet.keys("ctrl+a")
        marlet.type_text("locked.zip")
        marlet.keys("Return")
        marlet.wait_for("label", "압축파일을 만들었습니다")

        archive = self.path("files", "locked.zip")
        listed = seven_zip("l", "-slt", "-pTiger 42", archive)
        self.assertIn("Method = AES-256", listed.stdout)
        self.assertNotEqual(seven_zip("t", "-pwrong", archive).returncode, 0)
        tested = seven_zip("t", "-pTiger 42", archive)
        self.assertEqual(tested.returncode, 0, tested.stdout + tested.stderr)
        # Never written into the preferences.
        config = os.path.join(self.home, ".config", "Marlet", "Marlet.conf")
        if os.path.exists(config):
            with open(config, encoding="utf-8") as settings:
                self.assertNotIn("Tiger", settings.read())


if __name__ == "__main__":
    unittest.main()
