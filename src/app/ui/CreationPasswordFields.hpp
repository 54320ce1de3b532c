// "암호 설정" in the create settings: whether the new archive gets a password, and the password
// typed twice. What the fields hold goes to the model on every change (which says whether the two
// agree, and keeps the one password in memory only); the fields show what it says.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace corvid::app {

class ArchiveViewModel;

class CreationPasswordFields : public QWidget {
    Q_OBJECT

public:
    CreationPasswordFields(ArchiveViewModel& model, QWidget* parent);

    void refresh();

private:
    void handOver();

    ArchiveViewModel& model_;
    QCheckBox* encrypt_;
    QWidget* fields_;
    QLineEdit* typed_;
    QLineEdit* repeated_;
    QLabel* problem_;
};

} // namespace corvid::app
