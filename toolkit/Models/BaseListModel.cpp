/*
 * Keeps the rows in a vector in display order, beside a map from id to position that answers
 * lookups by id without a scan. The two must stay in step: appends extend the map, while
 * insertions and removals rebuild it. A change in the number of rows runs between Qt's begin and
 * end calls and is followed by countChanged; a change in place sends dataChanged instead. Adding
 * or removing a single row goes through the batch operations, so their checks and signals apply
 * there too.
 */
#include "BaseListModel.h"

#include <QDebug>

#include <algorithm>
#include <unordered_set>

BaseListModel::BaseListModel(QObject* parent) : QAbstractListModel(parent)
{
    // Sets aside capacity only: the list still starts with no rows and can grow past 100.
    mRows.reserve(100);
    mRowIndexById.reserve(100);
}

BaseListModel::~BaseListModel() = default;

int BaseListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent asks for the children of a row. A flat list has none, and answering with the
    // row count would make each row look like the root of another list.
    if (parent.isValid()) {
        return 0;
    }
    return int(mRows.size());
}

int BaseListModel::getCount() const
{
    return rowCount(QModelIndex());
}

QVariant BaseListModel::data(const QModelIndex& index, int role) const
{
    // Qt's built-in roles lie at or below Qt::UserRole and views ask for them routinely, so they
    // get an empty answer without a warning. The first role that can return a value is
    // Qt::UserRole + 1.
    if (!index.isValid() || role <= Qt::UserRole || mRows.empty() || index.row() < 0 || size_t(index.row()) >= mRows.size()) {
        return {};
    }
    const auto& roles = mRows[size_t(index.row())].second;
    const auto found = roles.find(role);
    if (found == roles.end()) {
        qWarning() << "Role is undefined! Row:" << index.row() << " Role:" << role;
        return {};
    }
    return found->second;
}

bool BaseListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // hasIndex must come before the access to mRows: it refuses an invalid index, whose row is -1,
    // as well as one past the end.
    if (!value.isValid() || !hasIndex(index.row(), index.column(), index.parent())) {
        return false;
    }
    auto& roles = mRows[size_t(index.row())].second;
    const auto found = roles.find(role);
    if (found == roles.end()) {
        qWarning() << "Role is undefined! Row:" << index.row() << " Role:" << role;
        return false;
    }
    found->second = value;
    emit dataChanged(index, index, {role});
    return true;
}

bool BaseListModel::hasRow(const std::string& id) const
{
    return mRowIndexById.count(id) != 0;
}

int BaseListModel::getRowIndex(const std::string& id) const
{
    const auto found = mRowIndexById.find(id);
    return found == mRowIndexById.end() ? -1 : int(found->second);
}

BaseListModel::Row BaseListModel::getRowById(const std::string& id)
{
    if (!hasRow(id)) {
        return {};
    }
    // The scan stops at the first row with the id. If insertRows let a duplicate in, the map holds
    // the last such position instead, so getRowIndex may point elsewhere.
    const auto found = std::find_if(mRows.begin(), mRows.end(), [&](const Row& row) { return row.first == id; });
    return found == mRows.end() ? Row{} : *found;
}

std::vector<BaseListModel::Row> BaseListModel::getRows() const
{
    return mRows;
}

QString BaseListModel::header() const
{
    return mHeader;
}

void BaseListModel::setHeader(const QString& header)
{
    // Without this check a two-way QML binding on the header could keep triggering itself.
    if (header == mHeader) {
        return;
    }
    mHeader = header;
    emit headerChanged();
}

bool BaseListModel::tooMany(size_t added) const
{
    // The limit itself is allowed: 9990 rows take 10 more, but not 11.
    if (mRows.size() + added <= size_t(kMaxRows)) {
        return false;
    }
    qWarning("Too many rows!");
    return true;
}

void BaseListModel::appendRows(const std::vector<Row>& rows)
{
    // The limit is tested before duplicates are filtered out, and the batch is refused whole. With
    // 9990 rows stored, a batch of 20 is turned away even if 15 of its ids are already known.
    if (rows.empty() || tooMany(rows.size())) {
        return;
    }
    // Filtering comes first because beginInsertRows needs the exact final range before a row is
    // stored. Pointers into the caller's batch avoid copying rows twice.
    std::vector<const Row*> accepted;
    std::unordered_set<std::string> seen;
    for (const Row& row : rows) {
        // hasRow can't see a repeat inside the batch, as nothing is stored yet; the set catches
        // it, and the first occurrence wins.
        if (hasRow(row.first) || !seen.insert(row.first).second) {
            qWarning().noquote() << QStringLiteral("Row id: %1 is not unique! Skipping row").arg(QString::fromStdString(row.first));
            continue;
        }
        accepted.push_back(&row);
    }
    if (!accepted.empty()) {
        const int first = int(mRows.size());
        // The announced range includes its last row: 3 rows added to 5 are announced as 5 to 7.
        beginInsertRows(QModelIndex(), first, first + int(accepted.size()) - 1);
        for (const Row* row : accepted) {
            // The size before push_back is the position the row is about to get, so these two
            // lines can't swap.
            mRowIndexById[row->first] = mRows.size();
            mRows.push_back(*row);
        }
        endInsertRows();
    }
    emit countChanged(getCount());
}

void BaseListModel::appendOrUpdate(const std::vector<Row>& rows)
{
    // Unknown rows wait here until the updates are done, then go through appendRows with its
    // duplicate filter. The row limit therefore concerns the new rows alone.
    std::vector<Row> added;
    int first = 0;
    int last = 0;
    for (const Row& row : rows) {
        const auto found = mRowIndexById.find(row.first);
        if (found == mRowIndexById.end()) {
            added.push_back(row);
            continue;
        }
        const size_t position = found->second;
        if (position >= mRows.size()) {
            // Only a subclass that changed mRows behind the map gets here; nothing sensible is left
            // to announce for the pending run.
            qWarning("Out of range! This should never happen!");
            return;
        }
        mRows[position] = row;
        const int p = int(position);
        if (p == last + 1) {
            last = p;
            continue;
        }
        emit dataChanged(index(first), index(last), {});
        first = last = p;
    }
    emit dataChanged(index(first), index(last), {});
    appendRows(added);
}

void BaseListModel::insertRows(int position, const std::vector<Row>& rows)
{
    if (rows.empty()) {
        return;
    }
    // This route drops known and repeated ids, which the insertion further down does not.
    if (mRows.empty() || position >= int(mRows.size())) {
        appendRows(rows);
        return;
    }
    if (tooMany(rows.size())) {
        return;
    }
    // A negative position counts as the front of the list, so the rows land where a caller
    // clamping its own arithmetic would expect them.
    position = std::max(position, 0);
    beginInsertRows(QModelIndex(), position, position + int(rows.size()) - 1);
    mRows.insert(mRows.begin() + position, rows.begin(), rows.end());
    // Rows from the position onwards have shifted. The map has to be right before endInsertRows,
    // because views react to that call and may look up rows by id.
    rebuildIndex();
    endInsertRows();
    emit countChanged(getCount());
}

bool BaseListModel::removeRows(int row, int count, const QModelIndex& parent)
{
    const int size = int(mRows.size());
    // An impossible range is refused whole, not trimmed. With 5 rows, row 3 and count 2 pass;
    // count 3 does not.
    if (row < 0 || count <= 0 || row >= size || row + count > size) {
        qWarning() << "BaseListModel::removeRows - invalid row! row:" << row << "count:" << count << "size:" << size;
        return false;
    }
    // Qt wants the last removed row, erase the one after it: row 2 with count 3 announces 2 to 4
    // and erases up to, but not including, 5.
    beginRemoveRows(parent, row, row + count - 1);
    mRows.erase(mRows.begin() + row, mRows.begin() + row + count);
    rebuildIndex();
    endRemoveRows();
    emit countChanged(getCount());
    return true;
}

void BaseListModel::clear()
{
    if (mRows.empty()) {
        return;
    }
    // A reset makes views start afresh and invalidates persistent indexes, unlike a removal of
    // rows.
    beginResetModel();
    mRows.clear();
    mRowIndexById.clear();
    endResetModel();
    emit countChanged(0);
}

bool BaseListModel::appendRow(const Row& row)
{
    appendRows({row});
    return true;
}

bool BaseListModel::removeRowById(const std::string& id)
{
    const int position = getRowIndex(id);
    if (position < 0) {
        return false;
    }
    return removeRows(position, 1);
}

bool BaseListModel::updateRowById(const Row& row)
{
    const int position = getRowIndex(row.first);
    if (position < 0) {
        return false;
    }
    // The new row carries the id it was found by, so the map needs no change.
    mRows[size_t(position)] = row;
    const QModelIndex changed = index(position);
    emit dataChanged(changed, changed, {});
    return true;
}

void BaseListModel::replace(const std::vector<Row>& rows)
{
    if (rows.empty()) {
        clear();
        return;
    }
    // From empty, the rows take appendRows' duplicate filter and row limit.
    if (mRows.empty()) {
        appendRows(rows);
        return;
    }
    const size_t n = mRows.size();
    const size_t m = rows.size();
    // The length is settled first, then the common rows are compared in place. Going from 5 rows
    // to 3 removes rows 3 and 4 and compares 0 to 2. Going from 3 to 5 inserts rows 3 and 4 with
    // their final content, so the comparison finds them equal and doesn't report them again.
    if (m < n) {
        removeRows(int(m), int(n - m), QModelIndex());
    } else if (m > n) {
        mRows.reserve(m);
        mRowIndexById.reserve(m);
        beginInsertRows(QModelIndex(), int(n), int(m) - 1);
        for (size_t i = n; i < m; ++i) {
            // emplace leaves an existing entry alone; the map is only provisional here, as it is
            // refilled below.
            mRowIndexById.emplace(rows[i].first, mRows.size());
            mRows.push_back(rows[i]);
        }
        endInsertRows();
        emit countChanged(getCount());
    }

    mRowIndexById.clear();
    bool open = false;
    int first = 0;
    int last = 0;
    for (size_t i = 0; i < mRows.size() && i < m; ++i) {
        // This comes before the comparison because the map was just cleared: unchanged rows need
        // their entry too.
        mRowIndexById[rows[i].first] = i;
        if (mRows[i] == rows[i]) {
            continue;
        }
        mRows[i] = rows[i];
        const int p = int(i);
        // `open` tells whether a run is waiting to be announced. If rows 1, 2 and 5 differ,
        // reaching 5 announces 1 to 2, and 5 itself goes out after the loop.
        if (open && p == last + 1) {
            last = p;
            continue;
        }
        if (open) {
            emit dataChanged(index(first), index(last), {});
        }
        open = true;
        first = last = p;
    }
    if (open) {
        emit dataChanged(index(first), index(last), {});
    }
}

void BaseListModel::setRoleValueForRow(const QModelIndex&& index, const QMap<int, QVariant>& values)
{
    if (!index.isValid() || mRows.empty() || index.row() >= rowCount(QModelIndex()) || size_t(index.row()) >= mRows.size()) {
        return;
    }
    auto& roles = mRows[size_t(index.row())].second;
    // Entries are judged one by one: a bad one is skipped and the rest are stored. The signal
    // names just the stored roles, even if a value equals the old one, and is left out when none
    // was stored.
    QList<int> changed;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        if (it.key() <= Qt::UserRole) {
            qWarning() << "Role is less than Qt::UserRole! Role:" << it.key();
            continue;
        }
        if (!it.value().isValid()) {
            qWarning() << "Role value is invalid! Row:" << index.row() << " Role:" << it.key();
            continue;
        }
        roles[it.key()] = it.value();
        changed.append(it.key());
    }
    if (!changed.isEmpty()) {
        emit dataChanged(index, index, changed);
    }
}

void BaseListModel::setRoleValueForRow(const std::string& id, const QMap<int, QVariant>& values)
{
    const int position = getRowIndex(id);
    if (position == -1) {
        return;
    }
    setRoleValueForRow(index(position, 0), values);
}

// Walks the whole list, so one batch costs far less than many single insertions or removals. For a
// repeated id the last position wins.
void BaseListModel::rebuildIndex()
{
    mRowIndexById.clear();
    for (size_t i = 0; i < mRows.size(); ++i) {
        mRowIndexById[mRows[i].first] = i;
    }
}
