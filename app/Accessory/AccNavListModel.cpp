#include "AccNavListModel.h"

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
    std::vector<Row> rows;
    rows.reserve(static_cast<std::size_t>(groups.size()));
    for (const auto& group : groups) {
        rows.push_back(rowOf(group));
    }
    // Not appendRows: a repeated name must update its row, which appendOrUpdate does batch by batch.
    for (auto& row : rows) {
        appendOrUpdate({std::move(row)});
    }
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
