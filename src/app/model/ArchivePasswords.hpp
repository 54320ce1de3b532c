// The passwords the window's model holds: the one an archive asks for (the request the window
// answers with a prompt) and the one a new archive is encrypted with (typed twice in the create
// settings). Each lives in an ArchivePassword, wiped when it goes; none is ever put in a QString,
// a setting, a log or a message.
#pragma once

#include <memory>
#include <string_view>

#include <QString>
#include <QUuid>

#include "core/ArchiveModels.hpp"
#include "core/ArchivePassword.hpp"

namespace corvid::app {

// An archive asks for its password: the window asks the person, naming the archive, and says why
// it asks again when a password given before did not open it.
struct PasswordRequest {
    QUuid id = QUuid::createUuid();
    QString archiveName;
    // Empty the first time; the engine's sentence about the password given before otherwise.
    QString problem;
};

// Whether an engine's failure is the archive asking for a password (none was given) or refusing
// the one given; damage the engine can tell from a wrong password is not.
bool isPasswordFailure(ArchiveEngineError::Reason reason);
// The reason to show beside a renewed request: nothing when no password had been given, the
// engine's sentence (`message`) about the one given otherwise.
QString passwordProblem(ArchiveEngineError::Reason reason, const QString& message);

// The password a new archive is encrypted with, typed twice. Off by default and never stored.
class CreationPassword {
public:
    static inline const QString repeatMessage =
        QStringLiteral("확인을 위해 같은 암호를 한 번 더 입력해 주세요.");
    static inline const QString mismatchMessage =
        QStringLiteral("두 암호가 서로 다릅니다. 같은 암호를 두 번 입력해 주세요.");

    // What the two fields hold now; `encrypt` is whether a password is to be set at all.
    void set(bool encrypt, std::string_view typed, std::string_view repeated);

    bool encrypts() const { return encrypt_; }
    // Why no archive of `format` can be made with what was typed; empty when it can, or when
    // nothing is to be encrypted.
    QString problem(ArchiveFormat format) const;
    // The password to encrypt with while problem() is empty; null when nothing is encrypted.
    std::shared_ptr<const ArchivePassword> password() const {
        return encrypt_ ? password_ : nullptr;
    }

private:
    bool encrypt_ = false;
    std::shared_ptr<const ArchivePassword> password_;
    QString problem_;
};

} // namespace corvid::app
