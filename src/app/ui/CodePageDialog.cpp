/*
 * Puts a model's code-page question to the user as a dialog: a picker of common code pages, a list
 * showing the archive's stored names as the chosen page reads them, a warning, and accept and
 * cancel buttons. Each change of the picker rebuilds the preview, and accepting is allowed only
 * while every name decodes. presentFor ties one model to one window: on every model change it
 * compares the pending question's id with the one on screen. It opens a dialog for a new id and
 * deletes the dialog once no question is pending. When the dialog finishes, it answers with
 * chooseCodePage or declineCodePage, but only if that same question is still pending. The dialog
 * keeps its own copy of the question, so its preview does not change while it is open.
 */
#include "app/ui/CodePageDialog.hpp"

#include <memory>

#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/ArchiveViewModel.hpp"

namespace corvid::app {

// Every widget is parented to the dialog, so Qt deletes them with it. accept_ stays null until its
// button is added, so showPreview must not run before then.
CodePageDialog::CodePageDialog(const CodePageQuestion& question, QWidget* parent)
    : QDialog(parent), question_(question), choice_(new QComboBox(this)),
      preview_(new QListWidget(this)), warning_(new QLabel(this)),
      buttons_(new QDialogButtonBox(this)) {
    setObjectName(QStringLiteral("codePageDialog"));
    setWindowTitle(codePageTexts::title);
    setMinimumWidth(560);
    auto* layout = new QVBoxLayout(this);

    // Only the last component of the archive's path fills %1, not the folders above it.
    const QString archiveName = QString::fromStdString(question_.archive.filename().string());
    auto* message =
        new QLabel((question_.isReopening() ? codePageTexts::reopening : codePageTexts::unreadable)
                       .arg(archiveName),
                   this);
    message->setObjectName(QStringLiteral("codePageMessage"));
    // The archive's name is anyone's choice: never read as markup.
    message->setTextFormat(Qt::PlainText);
    message->setWordWrap(true);
    layout->addWidget(message);

    auto* choiceLabel = new QLabel(codePageTexts::choice, this);
    choiceLabel->setBuddy(choice_);
    layout->addWidget(choiceLabel);
    choice_->setObjectName(QStringLiteral("codePageChoice"));
    choice_->setAccessibleName(codePageTexts::choice);
    // Each item carries the page's name as its data: chosen() returns it, and findData matches the
    // suggested name against it.
    for (const CodePage& page : CodePageQuestion::commonCodePages()) {
        choice_->addItem(page.label, page.name);
    }
    choice_->setMaxVisibleItems(12);
    // findData gives -1 when the suggested page is not among the offered ones; the first page is
    // then selected instead.
    const int suggested = choice_->findData(question_.suggested());
    choice_->setCurrentIndex(suggested >= 0 ? suggested : 0);
    layout->addWidget(choice_);

    auto* previewLabel = new QLabel(codePageTexts::preview, this);
    previewLabel->setBuddy(preview_);
    layout->addWidget(previewLabel);
    preview_->setObjectName(QStringLiteral("codePagePreview"));
    preview_->setAccessibleName(codePageTexts::preview);
    preview_->setSelectionMode(QAbstractItemView::NoSelection);
    preview_->setMinimumHeight(200);
    // Stretch factor 1 gives all extra height to the preview, not the labels or buttons.
    layout->addWidget(preview_, 1);

    warning_->setObjectName(QStringLiteral("codePageWarning"));
    warning_->setWordWrap(true);
    // Set once here; showPreview only shows or hides it.
    warning_->setText(codePageTexts::cannotRead);
    layout->addWidget(warning_);

    accept_ = buttons_->addButton(codePageTexts::accept, QDialogButtonBox::AcceptRole);
    accept_->setObjectName(QStringLiteral("codePageAccept"));
    accept_->setDefault(true);
    QPushButton* cancel = buttons_->addButton(codePageTexts::cancel, QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("codePageCancel"));
    layout->addWidget(buttons_);
    // Both buttons end in finished(), which is the signal presentFor listens to.
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(choice_, &QComboBox::currentIndexChanged, this, &CodePageDialog::showPreview);
    // Selecting the suggested page happened before currentIndexChanged was connected, so no signal
    // fired; the first preview is built by hand.
    showPreview();
    // The picker starts with the keyboard, so the arrow keys try other pages at once.
    choice_->setFocus(Qt::OtherFocusReason);
}

QString CodePageDialog::chosen() const {
    return choice_->currentData().toString();
}

void CodePageDialog::showPreview() {
    // clear() deletes the previous page's items before the new ones are added.
    preview_->clear();
    bool readsAll = true;
    // One optional per stored name, empty when the chosen page cannot decode it. Example: three
    // names, the second undecodable: the list shows name, placeholder in the disabled text colour,
    // name; the warning shows and accept is disabled. With no names at all, readsAll stays true.
    for (const std::optional<QString>& name : question_.preview(chosen())) {
        auto* item = new QListWidgetItem(name.value_or(codePageTexts::unreadableName), preview_);
        if (!name) {
            readsAll = false;
            item->setForeground(palette().color(QPalette::Disabled, QPalette::Text));
        }
    }
    // A page that cannot read every name cannot open the archive either.
    warning_->setVisible(!readsAll);
    accept_->setEnabled(readsAll);
}

void CodePageDialog::presentFor(ArchiveViewModel& model, QWidget& window) {
    // Shared pointers let every copy of the lambda (the one in the connection and the one called
    // below) see the same state. The QPointer turns null by itself once the dialog is deleted on
    // close.
    auto shown = std::make_shared<QPointer<CodePageDialog>>();
    auto shownId = std::make_shared<QUuid>();
    // The connection uses window as its context, so it ends with the window; model is held by
    // reference and must live at least as long.
    const auto present = [&model, &window, shown, shownId] {
        const std::optional<CodePageQuestion>& question = model.codePageQuestion();
        if (!question) {
            // Answered elsewhere (another archive opened): the dialog has nothing left to ask.
            if (*shown) {
                (*shown)->deleteLater();
                // shownId is left as it was, so a question with that same id does not open a
                // dialog again.
                shown->clear();
            }
            return;
        }
        // changed fires for any change of the model; this check keeps the open dialog, and the
        // user's current pick, instead of rebuilding it.
        if (question->id == *shownId) {
            return;
        }
        if (*shown) {
            (*shown)->deleteLater();
        }
        *shownId = question->id;
        // Parented to the window and deleted when closed; presentFor keeps no other owner.
        auto* dialog = new CodePageDialog(*question, &window);
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        *shown = dialog;
        const QUuid id = question->id;
        // The dialog pointer is used while finished() is being handled, before the deferred
        // delete-on-close takes effect.
        QObject::connect(dialog, &QDialog::finished, &model, [&model, dialog, id](int result) {
            // If the question was answered or replaced meanwhile, this dialog's result is dropped.
            if (!model.codePageQuestion() || model.codePageQuestion()->id != id) {
                return;
            }
            if (result == QDialog::Accepted) {
                model.chooseCodePage(dialog->chosen());
            } else {
                model.declineCodePage();
            }
        });
        // open() shows it window-modal and returns at once, so present never blocks inside a model
        // signal.
        dialog->open();
    };
    QObject::connect(&model, &ArchiveViewModel::changed, &window, present);
    // A question asked before the window was made is shown with it.
    present();
}

} // namespace corvid::app
