// The items waiting to be compressed, as a table: name, location (the parent folder), size (a
// folder's once it is counted). It reads the model's list of sources and copies nothing.
#pragma once

#include <vector>

#include <QAbstractTableModel>

#include "app/model/ModelTypes.hpp"

namespace corvid::app {

class SourceTableModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { nameColumn, locationColumn, sizeColumn, columnCount_ };

    static inline const QString measuringText = QStringLiteral("크기 계산 중…");
    // After a size that is only a lower bound ("120 GB 이상").
    static inline const QString lowerBoundSuffix = QStringLiteral(" 이상");

    explicit SourceTableModel(const std::vector<SourceFile>& sources, QObject* parent = nullptr)
        : QAbstractTableModel(parent), sources_(sources) {}

    // The list changed as a whole.
    void reload();
    // Sizes changed; the rows are the same (their selection stays).
    void refreshSizes();
    const SourceFile* sourceAt(int row) const;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

private:
    const std::vector<SourceFile>& sources_;
};

} // namespace corvid::app
