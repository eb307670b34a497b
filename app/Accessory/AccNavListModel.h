#pragma once

#include "AccNavRecords.h"
#include "BaseListModel.h"

// One row per navigation group, keyed by the group's name.
class AccNavListModel : public BaseListModel {
    Q_OBJECT

public:
    enum NavListModelRoles {
        NavListItemName = Qt::UserRole + 1, // 257
        NavListItemIcon,
        NavListItemBadgeVisible,
    };
    Q_ENUM(NavListModelRoles)

    explicit AccNavListModel(QObject* parent = nullptr);

    QHash<int, QByteArray> roleNames() const override;

    // Clears, then adds the groups in order; a repeated name updates its earlier row.
    void setGroups(const QList<AccNavGroupInfo>& groups);
    // False when no row carries the group's name.
    bool updateGroup(const AccNavGroupInfo& group);
};
