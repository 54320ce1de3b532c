// The result banner: what the last operation made, where it is, its note, and the button that
// shows it in the file manager.
// A pane of ContentView, which alone includes it.
#pragma once

#include "app/ui/ContentControls.hpp"
#include "app/ui/ContentView.hpp"

namespace corvid::app {

class ResultBanner : public QFrame {
public:
    ResultBanner(ArchiveViewModel& model, QWidget* parent) : QFrame(parent), model_(model) {
        setObjectName(QStringLiteral("resultBanner"));
        auto* layout = new QHBoxLayout(this);
        layout->addWidget(iconLabel(Symbol::checkmarkCircleFill, 22, this));
        auto* textColumn = new QVBoxLayout();
        title_ = label(QString(), this, "heading");
        textColumn->addWidget(title_);
        detail_ = label(QString(), this, "secondary");
        detail_->setObjectName(QStringLiteral("resultDetail"));
        // A long path may be selected and copied, and breaks at its slashes.
        detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
        textColumn->addWidget(detail_);
        note_ = label(QString(), this, "secondary");
        note_->setObjectName(QStringLiteral("resultNote"));
        textColumn->addWidget(note_);
        layout->addLayout(textColumn, 1);
        reveal_ = button(texts::reveal, Symbol::folder, "revealResult", this);
        connect(reveal_, &QPushButton::clicked, this, [this] {
            if (model_.result() && model_.result()->path) {
                const std::filesystem::path item = *model_.result()->path;
                if (FileManagerReveal::reveal(item) == FileManagerReveal::Outcome::notShown) {
                    tellWhereItIs(item);
                }
            }
        });
        layout->addWidget(reveal_);
        auto* close = new QToolButton(this);
        close->setObjectName(QStringLiteral("closeResult"));
        close->setIcon(icon(Symbol::xmark));
        close->setAccessibleName(texts::closeBanner);
        close->setToolTip(texts::closeBanner);
        close->setAutoRaise(true);
        connect(close, &QToolButton::clicked, &model_, &ArchiveViewModel::clearResult);
        layout->addWidget(close);
    }

    void refresh() {
        const std::optional<OperationResult>& result = model_.result();
        setVisible(result.has_value());
        if (!result) {
            return;
        }
        title_->setText(result->title);
        detail_->setText(result->detail);
        note_->setText(result->note);
        note_->setVisible(!result->note.isEmpty());
        // Every item left out, for whoever points at the note or asks a screen reader.
        note_->setToolTip(result->noteItems);
        note_->setAccessibleDescription(result->noteItems);
        reveal_->setVisible(result->path.has_value());
    }

private:
    // Nothing on this desktop could show the item: the person reads where it is instead, in a
    // text they can select and copy.
    void tellWhereItIs(const std::filesystem::path& item) {
        auto* note = new QMessageBox(
            QMessageBox::Information, texts::alertTitle,
            texts::revealFailed.arg(QString::fromStdString(item.filename().string())) +
                QStringLiteral("\n\n") +
                texts::revealFailedDetail.arg(QString::fromStdString(item.parent_path().string())),
            QMessageBox::NoButton, window());
        note->setObjectName(QStringLiteral("revealFailed"));
        // Names are anyone's text: never read as markup.
        note->setTextFormat(Qt::PlainText);
        note->setTextInteractionFlags(Qt::TextSelectableByMouse);
        note->addButton(texts::alertButton, QMessageBox::AcceptRole);
        note->setAttribute(Qt::WA_DeleteOnClose);
        note->open();
    }

    ArchiveViewModel& model_;
    QLabel* title_;
    QLabel* detail_;
    QLabel* note_;
    QPushButton* reveal_;
};

} // namespace corvid::app
