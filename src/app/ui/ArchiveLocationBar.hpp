// The line above the archive's entries that says where they come from: while browsing, the
// folder shown as a path of its folders from the archive's name down (each one a click away)
// and the button to the folder above; while searching, how many entries the search found in
// the whole archive.
// A pane of OpenWorkspace, which alone includes it.
#pragma once

#include <functional>

#include "app/ui/ContentControls.hpp"

namespace corvid::app {

class ArchiveLocationBar : public QWidget {
public:
    // `goUp` goes to the folder above (the workspace's own step, which keeps the keyboard's place).
    ArchiveLocationBar(ArchiveViewModel& model, std::function<void()> goUp, QWidget* parent)
        : QWidget(parent), model_(model) {
        setObjectName(QStringLiteral("archiveLocation"));
        auto* layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(2);
        up_ = new QToolButton(this);
        up_->setObjectName(QStringLiteral("folderUp"));
        up_->setIcon(icon(Symbol::arrowUp));
        up_->setAccessibleName(texts::folderUp);
        up_->setToolTip(texts::folderUpHelp);
        up_->setAutoRaise(true);
        connect(up_, &QToolButton::clicked, this, std::move(goUp));
        layout->addWidget(up_);
        path_ = new QWidget(this);
        path_->setObjectName(QStringLiteral("folderPath"));
        path_->setAccessibleName(texts::folderLocation);
        pathLayout_ = new QHBoxLayout(path_);
        pathLayout_->setContentsMargins(0, 0, 0, 0);
        pathLayout_->setSpacing(0);
        layout->addWidget(path_);
        count_ = label(QString(), this, "secondary");
        count_->setObjectName(QStringLiteral("searchResultCount"));
        count_->setWordWrap(false);
        layout->addWidget(count_);
        layout->addStretch(1);
        // One height for the path and the count, so that the entries never move between them.
        setFixedHeight(up_->sizeHint().height());
    }

    void refresh() {
        const bool searching = model_.searchResultCount().has_value();
        count_->setVisible(searching);
        path_->setVisible(!searching);
        up_->setVisible(!searching);
        if (searching) {
            count_->setText(texts::searchResultCount.arg(countText(*model_.searchResultCount())));
            count_->setAccessibleName(count_->text());
            return;
        }
        const std::string folder = model_.shownFolder();
        up_->setEnabled(!folder.empty());
        const QString archive = model_.archivePath()
                                    ? QString::fromStdString(model_.archivePath()->filename().string())
                                    : QString();
        if (folder != shownFolder_ || archive != shownArchive_) {
            shownFolder_ = folder;
            shownArchive_ = archive;
            showPath();
        }
    }

    bool hasFocusOnUp() const { return up_->hasFocus(); }

    // The keyboard's way back out of a folder with nothing to show.
    void focusUp() {
        if (up_->isVisible() && up_->isEnabled()) {
            up_->setFocus(Qt::OtherFocusReason);
        }
    }

private:
    // The archive's name, then each folder down to the one shown; a long path keeps its first
    // and last steps, with "…" between.
    void showPath() {
        while (QLayoutItem* item = pathLayout_->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        std::vector<std::pair<QString, std::string>> steps{{shownArchive_, std::string()}};
        for (std::size_t slash = shownFolder_.find('/'); !shownFolder_.empty();
             slash = shownFolder_.find('/', slash + 1)) {
            const std::string path = shownFolder_.substr(0, slash);
            const std::size_t start = path.rfind('/');
            steps.emplace_back(QString::fromStdString(path.substr(start == std::string::npos ? 0 : start + 1)),
                               path);
            if (slash == std::string::npos) {
                break;
            }
        }
        constexpr std::size_t lastShown = 4;
        for (std::size_t step = 0; step < steps.size(); ++step) {
            if (step > 0) {
                auto* separator = label(QStringLiteral("›"), path_, "secondary");
                separator->setWordWrap(false);
                separator->setContentsMargins(4, 0, 4, 0);
                pathLayout_->addWidget(separator);
            }
            if (step > 0 && step + lastShown < steps.size()) {
                auto* skipped = label(QStringLiteral("…"), path_, "secondary");
                skipped->setWordWrap(false);
                pathLayout_->addWidget(skipped);
                step = steps.size() - lastShown - 1;
                continue;
            }
            const auto& [name, path] = steps[step];
            if (step + 1 == steps.size()) {
                auto* current = new QLabel(path_);
                // A name from the archive is never read as markup.
                current->setTextFormat(Qt::PlainText);
                current->setText(name);
                current->setProperty("role", "strong");
                current->setObjectName(QStringLiteral("currentFolder"));
                pathLayout_->addWidget(current);
                break;
            }
            auto* crumb = new QToolButton(path_);
            // "&" would mark a mnemonic.
            crumb->setText(QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
            crumb->setAccessibleName(name);
            crumb->setAutoRaise(true);
            // Backspace and Alt+Up reach every folder above from the keyboard; the path itself
            // stays out of the Tab chain.
            crumb->setFocusPolicy(Qt::NoFocus);
            connect(crumb, &QToolButton::clicked, this,
                    [this, target = path] { model_.showFolder(target); });
            pathLayout_->addWidget(crumb);
        }
    }

    ArchiveViewModel& model_;
    QToolButton* up_ = nullptr;
    QWidget* path_ = nullptr;
    QHBoxLayout* pathLayout_ = nullptr;
    QLabel* count_ = nullptr;
    std::string shownFolder_ = "\n"; // no folder is named so: the first refresh draws the path
    QString shownArchive_;
};

} // namespace corvid::app
