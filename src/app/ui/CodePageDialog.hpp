// The code-page question as a dialog: the offered code pages, the archive's first stored names
// as the chosen one reads them, "확인" and "취소". It asks the model for the preview and answers
// it with one command; it decides nothing. Shown whenever the model asks, for the main window.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QString>

#include "app/model/CodePageQuestion.hpp"

namespace corvid::app {

class ArchiveViewModel;

namespace codePageTexts {
const QString title = QStringLiteral("파일 이름의 코드 페이지");
// %1 the archive's name.
const QString unreadable = QStringLiteral(
    "‘%1’의 파일 이름은 UTF-8도 한국어(CP949)도 아닌 코드 페이지로 저장되어 있습니다. 압축파일을 "
    "만든 컴퓨터의 코드 페이지를 고르고, 이름이 바르게 보이면 확인을 눌러 주세요.");
const QString reopening = QStringLiteral(
    "‘%1’의 파일 이름을 다른 코드 페이지로 다시 읽습니다. 이름이 바르게 보이는 코드 페이지를 "
    "고르고 확인을 눌러 주세요.");
const QString choice = QStringLiteral("코드 페이지");
const QString preview = QStringLiteral("이름 미리 보기");
const QString unreadableName = QStringLiteral("(이 코드 페이지로 읽을 수 없는 이름)");
const QString cannotRead = QStringLiteral(
    "이 코드 페이지로 읽을 수 없는 이름이 있어 열 수 없습니다. 다른 코드 페이지를 골라 주세요.");
const QString accept = QStringLiteral("확인");
const QString cancel = QStringLiteral("취소");
} // namespace codePageTexts

class CodePageDialog : public QDialog {
    Q_OBJECT

public:
    CodePageDialog(const CodePageQuestion& question, QWidget* parent = nullptr);

    // The code page chosen now.
    QString chosen() const;

    // Shows the dialog over `window` whenever `model` asks a new code-page question, answers it
    // with the model's command, and closes it once the model no longer asks it.
    static void presentFor(ArchiveViewModel& model, QWidget& window);

private:
    void showPreview();

    CodePageQuestion question_;
    QComboBox* choice_;
    QListWidget* preview_;
    QLabel* warning_;
    QDialogButtonBox* buttons_;
    QPushButton* accept_ = nullptr;
};

} // namespace corvid::app
