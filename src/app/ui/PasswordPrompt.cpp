/*
 * Builds the password dialog and the object that keeps it in step with the model's password
 * request. handOverPassword gives a field's text to a callback as UTF-8, then zeroes the buffer
 * and empties the field. PasswordDialog's accept only emits answered, so the dialog stays open
 * while the model checks the answer. PasswordPrompt reruns refresh on every model change: a new
 * request id opens a dialog, the same id shows it again with the refusal reason, and no request
 * closes it. Rejecting the dialog cancels the request in the model.
 */
#include "app/ui/PasswordPrompt.hpp"

#include <cstring>

#include <QDialogButtonBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/ArchiveViewModel.hpp"
#include "app/ui/PasswordTexts.hpp"
#include "core/ArchivePassword.hpp"

namespace corvid::app {

// The view is valid only inside `use`, because the bytes are zeroed right after it returns; the
// callee must copy anything it keeps. explicit_bzero is used because a compiler may not drop it
// the way it may drop a plain memset on a buffer about to die.
void handOverPassword(QLineEdit& field, const std::function<void(std::string_view)>& use) {
    QByteArray bytes = field.text().toUtf8();
    use(std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    explicit_bzero(bytes.data(), static_cast<std::size_t>(bytes.size()));
    field.clear();
}

namespace {

// A field for a secret: no completion, no prediction, characters hidden.
void makeSecret(QLineEdit& field) {
    // Echo mode hides the characters; the input-method hints ask the keyboard not to learn,
    // predict or capitalise what is typed.
    field.setEchoMode(QLineEdit::Password);
    field.setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                              Qt::ImhNoAutoUppercase);
}

} // namespace

PasswordDialog::PasswordDialog(QWidget* parent) : QDialog(parent) {
    // The field's own strings will hold what is typed, beyond the reach of any wipe.
    ArchivePassword::forbidCoreDumps();
    setObjectName(QStringLiteral("passwordPrompt"));
    setWindowTitle(passwordTexts::promptTitle);
    setAccessibleName(passwordTexts::promptTitle);
    auto* layout = new QVBoxLayout(this);
    message_ = new QLabel(this);
    message_->setObjectName(QStringLiteral("passwordMessage"));
    // The archive's name is anyone's choice: never read as markup.
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    layout->addWidget(message_);
    auto* caption = new QLabel(passwordTexts::password, this);
    layout->addWidget(caption);
    field_ = new QLineEdit(this);
    field_->setObjectName(QStringLiteral("passwordField"));
    field_->setAccessibleName(passwordTexts::password);
    makeSecret(*field_);
    // Gives the caption's mnemonic a target, so its shortcut moves focus into the field.
    caption->setBuddy(field_);
    layout->addWidget(field_);
    problem_ = new QLabel(this);
    problem_->setObjectName(QStringLiteral("passwordProblem"));
    problem_->setProperty("role", "problem");
    problem_->setTextFormat(Qt::PlainText);
    problem_->setWordWrap(true);
    layout->addWidget(problem_);
    showCharacters_ = new QCheckBox(passwordTexts::showCharacters, this);
    showCharacters_->setObjectName(QStringLiteral("showPassword"));
    // Unchecking the box hides the characters again; the checkbox only ever changes the echo mode.
    connect(showCharacters_, &QCheckBox::toggled, this, [this](bool shown) {
        field_->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    layout->addWidget(showCharacters_);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* confirm = buttons->addButton(passwordTexts::confirm, QDialogButtonBox::AcceptRole);
    confirm->setObjectName(QStringLiteral("confirmPassword"));
    // As the default button, Enter in the field triggers accept, which emits answered instead of
    // closing.
    confirm->setDefault(true);
    QPushButton* cancel = buttons->addButton(passwordTexts::cancel, QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelPassword"));
    connect(buttons, &QDialogButtonBox::accepted, this, &PasswordDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &PasswordDialog::reject);
    layout->addWidget(buttons);
    setMinimumWidth(420);
}

// The same dialog is reused for each retry. An empty problem hides its label, and focus goes back
// to the field, which handOverPassword has already emptied.
void PasswordDialog::present(const QString& archiveName, const QString& problem) {
    message_->setText(passwordTexts::promptMessage.arg(archiveName));
    problem_->setText(problem);
    problem_->setVisible(!problem.isEmpty());
    field_->setFocus(Qt::OtherFocusReason);
}

PasswordPrompt::PasswordPrompt(ArchiveViewModel& model, QWidget* parent)
    : QObject(parent), model_(model), parent_(parent) {
    connect(&model_, &ArchiveViewModel::changed, this, &PasswordPrompt::refresh);
}

void PasswordPrompt::refresh() {
    const std::optional<PasswordRequest>& request = model_.passwordRequest();
    if (!request) {
        if (dialog_) {
            // The model took the answer (or the request ended): the dialog goes without
            // answering again.
            PasswordDialog* dialog = dialog_;
            // dialog_ is cleared first so nothing treats the closing dialog as current.
            // done(Accepted) does not emit rejected, so the rejected handler, which would cancel
            // the request, does not run.
            dialog_.clear();
            dialog->done(QDialog::Accepted);
            // Deletion waits for the event loop, so a dialog whose own signal led here is not
            // destroyed while still on the call stack.
            dialog->deleteLater();
        }
        return;
    }
    // Only a matching id reuses the dialog. Any other id falls through and opens a fresh dialog.
    if (dialog_ && shown_ == request->id) {
        // The same request, with why the last answer was refused.
        dialog_->present(request->archiveName, request->problem);
        return;
    }
    shown_ = request->id;
    // Parenting to the top-level window lets window modality block the whole window, not one pane.
    auto* dialog = new PasswordDialog(parent_->window());
    dialog_ = dialog;
    // Each press of the confirm button hands over the current text and clears the field. Closing
    // is left to the next refresh.
    connect(dialog, &PasswordDialog::answered, this, [this, dialog] {
        handOverPassword(dialog->field(),
                         [this](std::string_view typed) { model_.answerPassword(typed); });
    });
    connect(dialog, &QDialog::rejected, this, [this, dialog] {
        // Only the current dialog cancels the request. A dialog that was cleared or replaced does
        // nothing when it is rejected.
        if (dialog_ == dialog) {
            dialog_.clear();
            dialog->deleteLater();
            model_.cancelPasswordRequest();
        }
    });
    dialog->setWindowModality(Qt::WindowModal);
    dialog->present(request->archiveName, request->problem);
    // open() returns at once with window modality, unlike exec(), so refresh and the model keep
    // running while the dialog is up.
    dialog->open();
    // Focus is set again once the dialog is shown, because the setFocus in present ran before the
    // window was visible.
    dialog->field().setFocus(Qt::OtherFocusReason);
}

} // namespace corvid::app
