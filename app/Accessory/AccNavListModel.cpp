#include "AccNavListModel.h"

#include <unordered_map>

namespace {

BaseListModel::Row rowOf(const AccNavGroupInfo& group)
{
    return {group.name.toStdString(),
            {{AccNavListModel::NavListItemName, group.title},
             {AccNavListModel::NavListItemIcon, group.icon},
             {AccNavListModel::NavListItemBadgeVisible, group.badgeVisible}}};
}

} // namespace

AccNavListModel::AccNavListModel(QObject* parent)
    : BaseListModel(parent)
{
}

QHash<int, QByteArray> AccNavListModel::roleNames() const
{
    return {{NavListItemName, "listItemName"},
            {NavListItemIcon, "listItemIcon"},
            {NavListItemBadgeVisible, "listItemBadgeVisible"}};
}

void AccNavListModel::setGroups(const QList<AccNavGroupInfo>& groups)
{
    clear();
    // A repeated name updates the row its first use made, as appendOrUpdate would; one insertion.
    std::vector<Row> rows;
    std::unordered_map<std::string, std::size_t> positions;
    for (const auto& group : groups) {
        Row row = rowOf(group);
        const auto [found, added] = positions.emplace(row.first, rows.size());
        if (added) {
            rows.push_back(std::move(row));
        } else {
            rows[found->second] = std::move(row);
        }
    }
    // Every id is new after the clear, so this is appendOrUpdate without its announcement of
    // replaced rows, which on an empty list would name a row that does not exist.
    appendRows(rows);
}

bool AccNavListModel::updateGroup(const AccNavGroupInfo& group)
{
    const int index = getRowIndex(group.name.toStdString());
    if (index < 0) {
        return false;
    }
    mRows[static_cast<std::size_t>(index)] = rowOf(group);
    const QModelIndex changed = this->index(index);
    emit dataChanged(changed, changed, {});
    return true;
}
