#pragma once

#include "FaceloomExport.h"
#include "FlColorData.h"
#include "FlEventData.h"
#include "FlIconData.h"
#include "WObject.h"

#include <QFont>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QtQml/qqml.h>

namespace FlButtonStyle {
Q_NAMESPACE_EXPORT(FACELOOM_EXPORT)
enum Style : int {
    None = 0,
    Primary = 1,
    Secondary = 2,
    Ghost = 3,
    CancelGhost = 4,
    MessageGhost = 5,
    Join = 6,
    OutlineJoin = 7,
    Cancel = 8,
    OutlineCancel = 9,
    Message = 10,
    TeachingPrimary = 11,
    TeachingSecondary = 12,
};
Q_ENUM_NS(Style)
} // namespace FlButtonStyle

namespace FlButtonSize {
Q_NAMESPACE_EXPORT(FACELOOM_EXPORT)
enum Size : int { None = 0, XL = 1, L = 2, M = 3, S = 4, XS = 5, XXS = 6, XXXS = 7 };
Q_ENUM_NS(Size)
} // namespace FlButtonSize

namespace FlButtonType {
Q_NAMESPACE_EXPORT(FACELOOM_EXPORT)
enum Type : int { None = 0, Settings = 1, Favorite = 2, Attachment = 3, Emoji = 4, Link = 5, Pen = 6 };
Q_ENUM_NS(Type)
} // namespace FlButtonType

// The background, border and text colour data a button owns (children of the button data), and
// what the button hands all three at once.
class FACELOOM_EXPORT FlButtonColors {
public:
    explicit FlButtonColors(QObject* owner);

    // Each warns when its object is missing and answers the pointer in any case.
    FlColorData* background() const;
    FlColorData* border() const;
    FlColorData* text() const;

    void setThemeType(const QString& themeType);
    void setEventData(FlEventData* eventData);

private:
    QPointer<FlColorData> mBackground;
    QPointer<FlColorData> mBorder;
    QPointer<FlColorData> mText;
};

// Colours, border and size of a styled button, attached by QML to the button's root item. Only the
// component a data type is made for refreshes it; attached anywhere else it warns once and stays
// as constructed.
class FACELOOM_EXPORT IFlButtonData : public WObject {
    Q_OBJECT
    Q_PROPERTY(QString themeType READ themeType WRITE setThemeType NOTIFY onThemeTypeChanged)
    Q_PROPERTY(FlColorData* backgroundColorData READ backgroundColorData CONSTANT)
    Q_PROPERTY(FlColorData* borderColorData READ borderColorData CONSTANT)
    Q_PROPERTY(FlColorData* textColorData READ textColorData CONSTANT)
    Q_PROPERTY(FlEventData* eventData READ eventData WRITE setEventData NOTIFY eventDataChanged)
    Q_PROPERTY(FlButtonStyle::Style style READ style WRITE setStyle NOTIFY styleChanged)
    Q_PROPERTY(FlButtonSize::Size size READ size WRITE setSize NOTIFY sizeChanged)
    Q_PROPERTY(QSize iconSize READ iconSize WRITE setIconSize NOTIFY iconSizeChanged)
    Q_PROPERTY(int height READ height WRITE setHeight NOTIFY heightChanged)
    Q_PROPERTY(int border READ border WRITE setBorder NOTIFY borderChanged)
    Q_PROPERTY(int radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit IFlButtonData(QObject* parent);

    QString themeType() const { return mThemeType; }
    // Hands a new theme type to the colour data, which read their sets again.
    void setThemeType(const QString& themeType);

    FlColorData* backgroundColorData() const { return mColors.background(); }
    FlColorData* borderColorData() const { return mColors.border(); }
    FlColorData* textColorData() const { return mColors.text(); }

    FlEventData* eventData() const { return mEventData; }
    void setEventData(FlEventData* eventData);
    FlButtonStyle::Style style() const { return mStyle; }
    void setStyle(FlButtonStyle::Style style);
    FlButtonSize::Size size() const { return mSize; }
    void setSize(FlButtonSize::Size size);
    QSize iconSize() const { return mIconSize; }
    void setIconSize(const QSize& size);
    int height() const { return mHeight; }
    void setHeight(int height);
    int border() const { return mBorder; }
    void setBorder(int border);
    int radius() const { return mRadius; }
    void setRadius(int radius);

signals:
    void onThemeTypeChanged(QPrivateSignal);
    void eventDataChanged();
    void styleChanged();
    void sizeChanged();
    void iconSizeChanged();
    void heightChanged();
    void borderChanged();
    void radiusChanged();
    void buttonDataChanged();

protected:
    // The tokens and border of the current style; style None keeps those of the previous one.
    void updateColorTokens();
    virtual void updateSizeMetrics() = 0;

private:
    FlButtonColors mColors;
    QString mThemeType;
    QPointer<FlEventData> mEventData;
    FlButtonStyle::Style mStyle = FlButtonStyle::None;
    FlButtonSize::Size mSize = FlButtonSize::None;
    QSize mIconSize{0, 0};
    int mHeight = 0;
    int mBorder = 0;
    int mRadius = 0;
};

// Attached to "FlPillButton": also the font, paddings and spacing of the size. Refreshes inside
// the write that changed style or size.
class FACELOOM_EXPORT FlPillButtonData : public IFlButtonData {
    Q_OBJECT
    QML_ATTACHED(FlPillButtonData)
    Q_PROPERTY(QFont font READ font WRITE setFont NOTIFY fontChanged)
    Q_PROPERTY(int leftPadding READ leftPadding WRITE setLeftPadding NOTIFY leftPaddingChanged)
    Q_PROPERTY(int rightPadding READ rightPadding WRITE setRightPadding NOTIFY rightPaddingChanged)
    Q_PROPERTY(int spacing READ spacing WRITE setSpacing NOTIFY spacingChanged)

public:
    explicit FlPillButtonData(QObject* attachee);
    static FlPillButtonData* qmlAttachedProperties(QObject* attachee);

    QFont font() const { return mFont; }
    void setFont(const QFont& font);
    int leftPadding() const { return mLeftPadding; }
    void setLeftPadding(int padding);
    int rightPadding() const { return mRightPadding; }
    void setRightPadding(int padding);
    int spacing() const { return mSpacing; }
    void setSpacing(int spacing);

signals:
    void fontChanged();
    void leftPaddingChanged();
    void rightPaddingChanged();
    void spacingChanged();

protected:
    void updateSizeMetrics() override;

private slots:
    void refresh();

private:
    QFont mFont;
    int mLeftPadding = 0;
    int mRightPadding = 0;
    int mSpacing = 0;
};

// Attached to "FlRoundButton": a square of the size's side. Refreshes one turn of the event loop
// after a style or size change, and always ends with a border of 1.
class FACELOOM_EXPORT FlRoundButtonData : public IFlButtonData {
    Q_OBJECT
    QML_ATTACHED(FlRoundButtonData)
    Q_PROPERTY(int width READ width WRITE setWidth NOTIFY widthChanged)

public:
    explicit FlRoundButtonData(QObject* attachee);
    static FlRoundButtonData* qmlAttachedProperties(QObject* attachee);

    int width() const { return mWidth; }
    void setWidth(int width);

signals:
    void widthChanged();

protected:
    void updateSizeMetrics() override;

private slots:
    void refresh();

private:
    int mWidth = 0;
};

// Attached to "FlIconButton": colours and state icons chosen by the button's type.
class FACELOOM_EXPORT FlIconButtonData : public WObject {
    Q_OBJECT
    QML_ATTACHED(FlIconButtonData)
    Q_PROPERTY(QString themeType READ themeType WRITE setThemeType NOTIFY onThemeTypeChanged)
    Q_PROPERTY(FlColorData* backgroundColorData READ backgroundColorData CONSTANT)
    Q_PROPERTY(FlColorData* borderColorData READ borderColorData CONSTANT)
    Q_PROPERTY(FlColorData* textColorData READ textColorData CONSTANT)
    Q_PROPERTY(FlIconData* iconData READ iconData CONSTANT)
    Q_PROPERTY(FlEventData* eventData READ eventData WRITE setEventData NOTIFY eventDataChanged)
    Q_PROPERTY(FlButtonType::Type type READ type WRITE setType NOTIFY typeChanged)
    Q_PROPERTY(QSize iconSize READ iconSize WRITE setIconSize NOTIFY iconSizeChanged)
    Q_PROPERTY(QSize buttonSize READ buttonSize WRITE setButtonSize NOTIFY buttonSizeChanged)
    Q_PROPERTY(int border READ border WRITE setBorder NOTIFY borderChanged)
    Q_PROPERTY(int radius READ radius WRITE setRadius NOTIFY radiusChanged)

public:
    explicit FlIconButtonData(QObject* attachee);
    static FlIconButtonData* qmlAttachedProperties(QObject* attachee);

    QString themeType() const { return mThemeType; }
    void setThemeType(const QString& themeType);

    FlColorData* backgroundColorData() const { return mColors.background(); }
    FlColorData* borderColorData() const { return mColors.border(); }
    FlColorData* textColorData() const { return mColors.text(); }
    FlIconData* iconData() const;

    FlEventData* eventData() const { return mEventData; }
    void setEventData(FlEventData* eventData);
    FlButtonType::Type type() const { return mType; }
    void setType(FlButtonType::Type type);
    QSize iconSize() const { return mIconSize; }
    void setIconSize(const QSize& size);
    QSize buttonSize() const { return mButtonSize; }
    void setButtonSize(const QSize& size);
    int border() const { return mBorder; }
    void setBorder(int border);
    int radius() const { return mRadius; }
    void setRadius(int radius);

signals:
    void onThemeTypeChanged(QPrivateSignal);
    void eventDataChanged();
    void typeChanged();
    void iconSizeChanged();
    void buttonSizeChanged();
    void borderChanged();
    void radiusChanged();

private slots:
    void refresh();

private:
    void updateTypeColors();
    void updateTypeIcons();

    FlButtonColors mColors;
    QPointer<FlIconData> mIconData;
    QString mThemeType;
    QPointer<FlEventData> mEventData;
    FlButtonType::Type mType = FlButtonType::None;
    QSize mIconSize;
    QSize mButtonSize;
    int mBorder = 0;
    int mRadius = 0;
};
