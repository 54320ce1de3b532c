// "암호 입력": the dialog that answers the model's request for an archive's password. It shows
// the request (the archive's name, why it asks again) and hands what was typed to the model,
// which decides; it closes when the model no longer asks.
#pragma once

#include <functional>
#include <string_view>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QUuid>

namespace corvid::app {

class ArchiveViewModel;

// The typed text of a password field handed to `use` as UTF-8, then wiped and cleared: Qt's field
// keeps its own copy only until then.
void handOverPassword(QLineEdit& field, const std::function<void(std::string_view)>& use);

class PasswordDialog : public QDialog {
    Q_OBJECT

public:
    explicit PasswordDialog(QWidget* parent = nullptr);

    void present(const QString& archiveName, const QString& problem);
    QLineEdit& field() { return *field_; }

signals:
    // The person pressed 확인 (or Enter); the dialog stays until its owner closes it.
    void answered();

public slots:
    void accept() override { emit answered(); }

private:
    QLabel* message_;
    QLabel* problem_;
    QLineEdit* field_;
    QCheckBox* showCharacters_;
};

// Shows the dialog while the model asks, over `parent`.
class PasswordPrompt : public QObject {
    Q_OBJECT

public:
    PasswordPrompt(ArchiveViewModel& model, QWidget* parent);

private:
    void refresh();

    ArchiveViewModel& model_;
    QWidget* parent_;
    QPointer<PasswordDialog> dialog_;
    QUuid shown_;
};

} // namespace corvid::app
