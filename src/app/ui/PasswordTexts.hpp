// The texts of the password prompt and of the create settings' password fields, in one place.
#pragma once

#include <QString>

namespace corvid::app::passwordTexts {

const QString promptTitle = QStringLiteral("암호 입력");
// %1 the archive's name.
const QString promptMessage =
    QStringLiteral("‘%1’은(는) 암호로 보호되어 있습니다. 암호를 입력해 주세요.");
const QString password = QStringLiteral("암호");
const QString showCharacters = QStringLiteral("암호 표시(&S)");
const QString confirm = QStringLiteral("확인");
const QString cancel = QStringLiteral("취소");

const QString encryptArchive = QStringLiteral("암호 설정");
const QString encryptHelp = QStringLiteral(
    "ZIP은 AES-256으로 내용을, 7z는 AES-256으로 내용과 파일 이름까지 암호화합니다. "
    "암호는 어디에도 저장되지 않습니다.");
const QString repeatPassword = QStringLiteral("암호 확인");

} // namespace corvid::app::passwordTexts
