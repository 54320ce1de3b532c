// The sources a new archive is made from: each listed once by its location, in the order added,
// held with access to it, a folder's size counted off the main thread; and the selection among
// them. It lives on the main thread with the window's model, which decides when it may change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include <QList>
#include <QObject>
#include <QUrl>
#include <QUuid>

#include "app/model/FolderMeasurements.hpp"
#include "app/model/ModelTypes.hpp"
#include "app/model/SandboxFileAccess.hpp"

namespace corvid::app {

class SourceList : public QObject {
    Q_OBJECT

public:
    explicit SourceList(QObject* parent = nullptr);

    const std::vector<SourceFile>& items() const { return items_; }
    const std::set<QUuid>& selection() const { return selection_; }
    bool empty() const { return items_.empty(); }
    std::vector<std::filesystem::path> paths() const;

    // The sources' sizes, folders counted once their contents have been; saturates at the
    // largest 64-bit value.
    std::uint64_t size() const;
    // A folder among the sources is still being counted.
    bool isMeasuring() const;
    // Some source's size is only a lower bound (its count stopped at a bound).
    bool isSizeLowerBound() const;

    // Adds the local files and folders among `urls` that are not listed yet, in their order.
    void add(const QList<QUrl>& urls);
    void setSelection(std::set<QUuid> selection) { selection_ = std::move(selection); }
    // Takes the selected sources off the list, their counts stopped.
    void removeSelected();
    void clear();

signals:
    // A source's size became known (its folder was counted); the list is the same.
    void sizesChanged();

private:
    void applyMeasurement(const QUuid& source, std::optional<std::uint64_t> bytes, bool complete);
    // Stops the counts of sources that are no longer listed.
    void stopMeasuringRemoved();

    std::vector<SourceFile> items_;
    std::set<QUuid> selection_;
    std::map<std::filesystem::path, std::unique_ptr<SecurityScopedAccess>> access_;
    // Last: destroying it stops the counts and waits for them.
    FolderMeasurements measurements_;
};

} // namespace corvid::app
