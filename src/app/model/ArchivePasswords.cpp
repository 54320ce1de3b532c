/*
 * Classifies engine failures as password failures and checks the password typed for a new archive,
 * so the window can prompt again or name the problem before any work starts.
 */
#include "app/model/ArchivePasswords.hpp"

#include "core/ArchiveEngine.hpp"

namespace corvid::app {

namespace {

QString textOf(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

bool isPasswordFailure(ArchiveEngineError::Reason reason) {
    using Reason = ArchiveEngineError::Reason;
    return reason == Reason::passwordNeeded || reason == Reason::wrongPassword ||
           reason == Reason::wrongPasswordOrDamaged;
}

// The first prompt after passwordNeeded shows no complaint; wrongPassword and
// wrongPasswordOrDamaged carry the engine's sentence.
QString passwordProblem(ArchiveEngineError::Reason reason, const QString& message) {
    return reason == ArchiveEngineError::Reason::passwordNeeded ? QString() : message;
}

void CreationPassword::set(bool encrypt, std::string_view typed, std::string_view repeated) {
    encrypt_ = encrypt;
    // Each call starts over, so a password from an earlier call never survives a later mismatch or
    // a switch back to no encryption.
    password_.reset();
    problem_.clear();
    if (!encrypt) {
        return;
    }
    try {
        // Built before the fields are compared, so a password the constructor refuses is reported
        // through the catch even when the repeat field is still empty.
        auto password = std::make_shared<const ArchivePassword>(typed);
        if (repeated.empty()) {
            problem_ = repeatMessage;
        } else if (typed != repeated) {
            problem_ = mismatchMessage;
        } else {
            password_ = std::move(password);
        }
    } catch (const ArchiveEngineError& refusal) {
        problem_ = QString::fromUtf8(refusal.what());
    }
}

QString CreationPassword::problem(ArchiveFormat format) const {
    if (!encrypt_ || !problem_.isEmpty()) {
        return problem_;
    }
    // The engine encrypts a ZIP only with an ASCII password: said here, before anything runs.
    if (format == ArchiveFormat::zip && !password_->isAscii()) {
        return textOf(ArchiveEngine::zipPasswordMessage);
    }
    return {};
}

} // namespace corvid::app
