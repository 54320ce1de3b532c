// The floating panel of the file manager's queue: one small window above the others that shows
// the current job (the archive it makes or extracts, progress or failure), how many jobs wait, and
// the button that cancels or dismisses it. It appears without taking the keyboard focus, and its
// window is never closed: the close button goes to the queue, which hides the panel once empty.
#pragma once

#include <memory>

#include <QMetaObject>
#include <QPointer>
#include <QString>

#include "app/model/FileManagerCompressionController.hpp"

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QWidget;

namespace corvid::app {

class ElidedLabel;
class ProgressDisplay;

class FileManagerProgressView : public CompressionPanel {
public:
    static inline const QString windowTitle = QStringLiteral("Marlet · ZIP 압축");
    static inline const QString extractionWindowTitle = QStringLiteral("Marlet · 압축 풀기");
    static inline const QString cancelText = QStringLiteral("취소");
    static inline const QString cancellingText = QStringLiteral("취소 중…");
    static inline const QString closeText = QStringLiteral("닫기");
    static constexpr int width = 440;
    static constexpr int height = 176;

    explicit FileManagerProgressView(FileManagerCompressionController& controller);
    FileManagerProgressView(const FileManagerProgressView&) = delete;
    FileManagerProgressView& operator=(const FileManagerProgressView&) = delete;
    ~FileManagerProgressView() override;

    void show(FileManagerCompressionJob& job) override;
    void raise() override;
    void hide() override;

    // The panel's own window, for the application and for tests.
    QWidget& window() { return *window_; }

    // "대기 중 3개".
    static QString queuedText(int count);

private:
    void build();
    void refresh();
    void centre();

    FileManagerCompressionController& controller_;
    QPointer<FileManagerCompressionJob> job_;
    QMetaObject::Connection jobConnection_;
    std::unique_ptr<QWidget> window_;
    QLabel* icon_ = nullptr;
    ElidedLabel* name_ = nullptr;
    QLabel* percent_ = nullptr;
    QStackedWidget* body_ = nullptr;
    QProgressBar* bar_ = nullptr;
    QLabel* status_ = nullptr;
    QPlainTextEdit* error_ = nullptr;
    QLabel* queued_ = nullptr;
    QPushButton* close_ = nullptr;
    QPushButton* cancel_ = nullptr;
    std::unique_ptr<ProgressDisplay> progress_;
};

} // namespace corvid::app
