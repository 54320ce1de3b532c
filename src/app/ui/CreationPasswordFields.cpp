/*
 * Shows a checkbox for whether a new archive is encrypted, plus two masked fields for the password
 * and its repetition, and keeps them in step with ArchiveViewModel. Every toggle or keystroke
 * calls handOver, which passes the checkbox state and both texts to the model as UTF-8 views and
 * then wipes those byte copies. refresh goes the other way: it reads the model's state back, shows
 * or hides and empties the fields, and shows the model's problem text. The constructor calls
 * refresh once, so the widget starts from the model's state.
 */
#include "app/ui/CreationPasswordFields.hpp"

#include <cstring>

#include <QSignalBlocker>
#include <QVBoxLayout>

#include "app/model/ArchiveViewModel.hpp"
#include "app/ui/PasswordTexts.hpp"
#include "core/ArchivePassword.hpp"

namespace corvid::app {

namespace {

// Builds one masked password field. The input method hints ask the platform's input method to
// treat the text as hidden and sensitive, with no prediction or automatic capitals.
QLineEdit* secretField(const QString& name, const char* identifier, QWidget* parent) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(QLatin1String(identifier));
    field->setAccessibleName(name);
    field->setPlaceholderText(name);
    field->setEchoMode(QLineEdit::Password);
    field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData |
                               Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    return field;
}

} // namespace

// The password fields live inside fields_, so refresh can hide or show both fields and the problem
// label as one block.
CreationPasswordFields::CreationPasswordFields(ArchiveViewModel& model, QWidget* parent)
    : QWidget(parent), model_(model) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 6, 0, 0);
    encrypt_ = new QCheckBox(passwordTexts::encryptArchive, this);
    encrypt_->setObjectName(QStringLiteral("encryptArchive"));
    encrypt_->setAccessibleName(passwordTexts::encryptArchive);
    encrypt_->setToolTip(passwordTexts::encryptHelp);
    layout->addWidget(encrypt_);
    fields_ = new QWidget(this);
    auto* fields = new QVBoxLayout(fields_);
    fields->setContentsMargins(0, 0, 0, 0);
    typed_ = secretField(passwordTexts::password, "creationPassword", fields_);
    repeated_ = secretField(passwordTexts::repeatPassword, "creationPasswordRepeat", fields_);
    fields->addWidget(typed_);
    fields->addWidget(repeated_);
    problem_ = new QLabel(fields_);
    problem_->setObjectName(QStringLiteral("creationPasswordProblem"));
    problem_->setProperty("role", "problem");
    problem_->setWordWrap(true);
    fields->addWidget(problem_);
    layout->addWidget(fields_);
    // All three signals go to the same handOver, so the model always receives the complete state,
    // never a single changed field.
    connect(encrypt_, &QCheckBox::toggled, this, &CreationPasswordFields::handOver);
    connect(typed_, &QLineEdit::textChanged, this, &CreationPasswordFields::handOver);
    connect(repeated_, &QLineEdit::textChanged, this, &CreationPasswordFields::handOver);
    // Syncs the checkbox, the field visibility and the problem text with the model before anything
    // is typed.
    refresh();
}

void CreationPasswordFields::handOver() {
    // The views passed below point into these local arrays, so they are valid only during the
    // call, and anything the model keeps must be copied before it returns.
    QByteArray typed = typed_->text().toUtf8();
    QByteArray repeated = repeated_->text().toUtf8();
    model_.setCreationPassword(
        encrypt_->isChecked(),
        std::string_view(typed.constData(), static_cast<std::size_t>(typed.size())),
        std::string_view(repeated.constData(), static_cast<std::size_t>(repeated.size())));
    // explicit_bzero is used rather than memset because a store to a buffer that is about to be
    // freed may be optimised away; these copies are wiped once the model has them.
    explicit_bzero(typed.data(), static_cast<std::size_t>(typed.size()));
    explicit_bzero(repeated.data(), static_cast<std::size_t>(repeated.size()));
}

void CreationPasswordFields::refresh() {
    const bool encrypts = model_.encryptsCreation();
    if (encrypt_->isChecked() != encrypts) {
        // Blocking signals keeps this programmatic change from calling handOver and sending the
        // model back the state it just reported.
        const QSignalBlocker blocker(encrypt_);
        encrypt_->setChecked(encrypts);
    }
    if (encrypts) {
        // Before the fields can be typed into: their own strings hold what is typed, beyond the
        // reach of any wipe.
        ArchivePassword::forbidCoreDumps();
    }
    fields_->setVisible(encrypts);
    // Clears only when encryption is off and some text remains, so a refresh with empty fields
    // does nothing here.
    if (!encrypts && (!typed_->text().isEmpty() || !repeated_->text().isEmpty())) {
        // Turned off: what was typed goes.
        const QSignalBlocker typedBlocker(typed_);
        const QSignalBlocker repeatedBlocker(repeated_);
        typed_->clear();
        repeated_->clear();
    }
    const QString problem = model_.creationPasswordProblem();
    problem_->setText(problem);
    problem_->setVisible(!problem.isEmpty());
    // Disables the whole block, checkbox included, while the model accepts no commands.
    setEnabled(model_.acceptsCommands());
}

} // namespace corvid::app
