#pragma once

#include "FaceloomExport.h"

#include <QAbstractListModel>
#include <QMap>
#include <QString>
#include <QVariant>

#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

// The base of every list the program shows in QML: rows in display order, each keyed by a text id
// and carrying its values by role (roles above Qt::UserRole). Batches are announced with one
// begin/end pair, updates as runs of consecutive rows. GUI thread only.
class FACELOOM_EXPORT BaseListModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ getCount NOTIFY countChanged)
    Q_PROPERTY(QString header READ header WRITE setHeader NOTIFY headerChanged)

public:
    using Row = std::pair<std::string, std::unordered_map<int, QVariant>>;

    // A batch may not make the list longer than this.
    static constexpr int kMaxRows = 10000;

    explicit BaseListModel(QObject* parent = nullptr);
    ~BaseListModel() override;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override = 0;

    // rowCount through the virtual call, so a subclass's count is what QML sees.
    int getCount() const;
    bool hasRow(const std::string& id) const;
    // -1 when the id is not in the model.
    int getRowIndex(const std::string& id) const;
    // A copy of the first row with the id, or an empty row.
    Row getRowById(const std::string& id);
    std::vector<Row> getRows() const;
    QString header() const;

    // Rows whose id is already present (or repeated in the batch) are skipped with a warning.
    void appendRows(const std::vector<Row>& rows);
    // Rows with a known id replace the stored row whole (roles missing from the new row are gone);
    // the others are appended.
    void appendOrUpdate(const std::vector<Row>& rows);
    // A position at or past the end appends; a negative one counts as 0. No duplicate check.
    void insertRows(int position, const std::vector<Row>& rows);
    bool removeRows(int row, int count, const QModelIndex& parent = QModelIndex()) override;
    // Makes the list equal to the rows, reporting only the positions that changed.
    void replace(const std::vector<Row>& rows);
    void clear();

    // Single-row operations for lists that follow one record at a time (upgrade rows, home cards).
    // appendRow follows appendRows' rules (a known id or a full list adds nothing) and answers true.
    bool appendRow(const Row& row);
    // False when the id is unknown; the list is then untouched.
    bool removeRowById(const std::string& id);
    // Replaces the row with the same id whole and tells views that every role of it changed; false
    // (and nothing changed) for an unknown id.
    bool updateRowById(const Row& row);

    // Unlike setData, adds a role the row lacks.
    void setRoleValueForRow(const QModelIndex&& index, const QMap<int, QVariant>& values);
    void setRoleValueForRow(const std::string& id, const QMap<int, QVariant>& values);
    void setHeader(const QString& header);

signals:
    void countChanged(int count);
    void headerChanged();

protected:
    // Stores only into a role the row already holds.
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // Subclasses may overwrite a row in place, keeping its id, and signal it themselves.
    std::vector<Row> mRows;

private:
    void rebuildIndex();
    bool tooMany(size_t added) const;

    std::unordered_map<std::string, std::size_t> mRowIndexById;
    QString mHeader;
};
