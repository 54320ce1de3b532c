// The file panels as Qt's own file dialog. The dialog has no place for a message of its own, so
// the message is shown as the dialog's "Look in" label, above the folder list.
#pragma once

#include <QWidget>

#include "app/model/FilePanels.hpp"

namespace corvid::app {

class QtFilePanels : public FilePanels {
public:
    explicit QtFilePanels(QWidget* parent = nullptr) : parent_(parent) {}

    std::vector<std::filesystem::path> open(const FilePanelRequest& request) override;
    std::optional<std::filesystem::path> save(const FilePanelRequest& request) override;

private:
    QWidget* parent_;
};

} // namespace corvid::app
