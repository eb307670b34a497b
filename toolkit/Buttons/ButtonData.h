#pragma once

#include "FaceloomExport.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <string>

// The four fields a list of buttons needs.
class FACELOOM_EXPORT ButtonDataItem {
    Q_GADGET
    Q_PROPERTY(bool visible READ visible WRITE setVisible)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled)
    Q_PROPERTY(QString text READ text WRITE setText)
    Q_PROPERTY(QString tooltip READ tooltip WRITE setTooltip)

public:
    ButtonDataItem() = default;
    ButtonDataItem(bool visible, bool enabled, const QString& text, const QString& tooltip);

    bool visible() const { return mVisible; }
    void setVisible(bool visible);
    bool enabled() const { return mEnabled; }
    void setEnabled(bool enabled);
    QString text() const { return mText; }
    void setText(const QString& text);
    QString tooltip() const { return mTooltip; }
    void setTooltip(const QString& tooltip);

private:
    bool mVisible = false;
    bool mEnabled = false;
    QString mText;
    QString mTooltip;
};

// What the program's code knows of a button; texts in UTF-8. State 1 is "checked".
struct ButtonState {
    bool hidden = false;
    bool enabled = false;
    std::string tooltip;
    int state = 0;
    std::string text;
};

// The whole visual state of one button, changed through one notification. The colour-set names
// are tokens of the loaded theme, passed on as they are.
class FACELOOM_EXPORT ButtonData : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool visible READ visible WRITE setVisible NOTIFY updated)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY updated)
    Q_PROPERTY(bool checked READ checked WRITE setChecked NOTIFY updated)
    Q_PROPERTY(bool hasArrow READ hasArrow WRITE setHasArrow NOTIFY updated)
    Q_PROPERTY(QString backgroundColorSetName READ backgroundColorSetName WRITE setBackgroundColorSetName NOTIFY updated)
    Q_PROPERTY(QString borderColorSetName READ borderColorSetName WRITE setBorderColorSetName NOTIFY updated)
    Q_PROPERTY(QString iconName READ iconName WRITE setIconName NOTIFY updated)
    Q_PROPERTY(QString iconColorSetName READ iconColorSetName WRITE setIconColorSetName NOTIFY updated)
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY updated)
    Q_PROPERTY(QString textColorSetName READ textColorSetName WRITE setTextColorSetName NOTIFY updated)
    Q_PROPERTY(QString tooltip READ tooltip WRITE setTooltip NOTIFY updated)
    Q_PROPERTY(QString accessibleName READ accessibleName WRITE setAccessibleName NOTIFY updated)
    Q_PROPERTY(QString moreButtonTooltip READ moreButtonTooltip WRITE setMoreButtonTooltip NOTIFY updated)
    Q_PROPERTY(QStringList textVector READ textVector WRITE setTextVector NOTIFY updated)

public:
    // Role numbers for list models, one above the item models' first user role.
    enum Role {
        Colour = 257,
        Enabled = 258,
        IconName = 259,
        State = 260,
        Text = 261,
        Tooltip = 262,
        Visible = 263,
        Last = Visible,
    };
    Q_ENUM(Role)

    explicit ButtonData(QObject* parent = nullptr);
    // Leaves the accessible name empty whatever the tooltip; the text vector holds two empty texts.
    ButtonData(bool visible, bool enabled, bool checked, const QString& backgroundColorSetName,
               const QString& borderColorSetName, const QString& iconName, const QString& iconColorSetName,
               const QString& text, const QString& textColorSetName, const QString& tooltip,
               QObject* parent = nullptr);

    bool visible() const { return mVisible; }
    void setVisible(bool visible);
    bool enabled() const { return mEnabled; }
    void setEnabled(bool enabled);
    bool checked() const { return mChecked; }
    void setChecked(bool checked);
    bool hasArrow() const { return mHasArrow; }
    void setHasArrow(bool hasArrow);
    QString backgroundColorSetName() const { return mBackgroundColorSetName; }
    void setBackgroundColorSetName(const QString& name);
    QString borderColorSetName() const { return mBorderColorSetName; }
    void setBorderColorSetName(const QString& name);
    QString iconName() const { return mIconName; }
    void setIconName(const QString& name);
    QString iconColorSetName() const { return mIconColorSetName; }
    void setIconColorSetName(const QString& name);
    QString text() const { return mText; }
    void setText(const QString& text);
    QString textColorSetName() const { return mTextColorSetName; }
    void setTextColorSetName(const QString& name);
    QString tooltip() const { return mTooltip; }
    // A first non-empty tooltip also fills an empty accessible name (a second notification).
    void setTooltip(const QString& tooltip);
    QString accessibleName() const { return mAccessibleName; }
    void setAccessibleName(const QString& name);
    QString moreButtonTooltip() const { return mMoreButtonTooltip; }
    void setMoreButtonTooltip(const QString& tooltip);
    QStringList textVector() const { return mTextVector; }
    void setTextVector(const QStringList& texts);

    ButtonDataItem item() const;
    // Visibility, enabled, checked, text and tooltip in one notification, none when nothing changed.
    void applyState(const ButtonState& state);

signals:
    void updated();

private:
    bool mVisible = false;
    bool mEnabled = false;
    bool mChecked = false;
    bool mHasArrow = true;
    QString mBackgroundColorSetName;
    QString mBorderColorSetName;
    QString mIconName;
    QString mIconColorSetName;
    QString mText;
    QString mTextColorSetName;
    QString mTooltip;
    QString mAccessibleName;
    QString mMoreButtonTooltip;
    QStringList mTextVector;
};

Q_DECLARE_METATYPE(ButtonDataItem)
