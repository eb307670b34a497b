/*
 * Turns a button's style, size or type into the colour tokens, icons and measurements of three
 * attached objects: pill, round and icon. Changing style or size emits buttonDataChanged, which
 * runs refresh at once in the pill and through the event loop in the round button; the icon button
 * refreshes on typeChanged. Each refresh looks its values up in fixed tables or switches and
 * writes the measurements through setters that signal only real changes. Theme type and event data
 * are passed on to the colour objects. Outside its own component an attached object is still
 * created, but its refresh is never connected.
 */
#include "FlButtonData.h"

#include "ColorToken.h"
#include "MemberProperty.h"
#include "WFont.h"

#include <QDebug>
#include <QLatin1String>
#include <QMessageLogger>

#include <array>
#include <initializer_list>

namespace {

using namespace DesignColor;

// colorTokenName answers an empty name for it: "this style has no such token".
constexpr ColorToken kNoToken = ColorToken(-1);

// One row per style. A token the style lacks is kNoToken, whose empty name later turns into a
// border width of 0.
struct StyleTokens {
    FlButtonStyle::Style style;
    ColorToken background;
    ColorToken text;
    ColorToken border;
};

// Rows are found by their style field, so their order is free. The array size must follow the
// number of rows: extra rows fail to compile, and missing ones would be filled with zeroes.
constexpr std::array<StyleTokens, 12> kStyleTokens = {{
    {FlButtonStyle::Primary, ButtonPrimaryBackground, ButtonPrimaryText, kNoToken},
    {FlButtonStyle::Secondary, ButtonSecondaryBackground, ButtonSecondaryText, ButtonSecondaryBorder},
    {FlButtonStyle::Ghost, ButtonGhostBackground, ButtonGhostText, kNoToken},
    {FlButtonStyle::CancelGhost, ButtonCancelGhostBackground, ButtonCancelGhostText, kNoToken},
    {FlButtonStyle::MessageGhost, ButtonMessageGhostBackground, ButtonMessageGhostText, kNoToken},
    {FlButtonStyle::Join, ButtonJoinFillBackground, ButtonJoinFillText, kNoToken},
    {FlButtonStyle::OutlineJoin, ButtonJoinOutlineBackground, ButtonJoinOutlineText, ButtonJoinOutlineBorder},
    {FlButtonStyle::Cancel, ButtonCancelFillBackground, ButtonCancelFillText, kNoToken},
    {FlButtonStyle::OutlineCancel, ButtonCancelOutlineBackground, ButtonCancelOutlineText,
     ButtonCancelOutlineBorder},
    {FlButtonStyle::Message, ButtonMessageFillBackground, ButtonMessageFillText, kNoToken},
    {FlButtonStyle::TeachingPrimary, CoachmarkteachingButtonPrimaryBackground,
     CoachmarkteachingButtonPrimaryText, kNoToken},
    {FlButtonStyle::TeachingSecondary, CoachmarkteachingButtonSecondaryBackground,
     CoachmarkteachingButtonSecondaryText, CoachmarkteachingButtonSecondaryBorder},
}};

struct PillMetrics {
    WFont::Token font;
    int height;
    int padding;
    int spacing;
    int iconSide;
};

// Leaves out untouched and returns false for None and for any value without a case. Several sizes
// share one set: L equals M, and XS, XXS and XXXS are the same 24-high pill.
bool pillMetricsOf(FlButtonSize::Size size, PillMetrics& out)
{
    switch (size) {
    case FlButtonSize::XL:
        out = {WFont::SubheaderPrimary, 40, 16, 6, 20};
        return true;
    case FlButtonSize::L:
    case FlButtonSize::M:
        out = {WFont::SubheaderPrimary, 32, 12, 6, 16};
        return true;
    case FlButtonSize::S:
        out = {WFont::SubheaderSecondary, 28, 10, 4, 16};
        return true;
    case FlButtonSize::XS:
    case FlButtonSize::XXS:
    case FlButtonSize::XXXS:
        out = {WFont::BodyTertiary, 24, 8, 4, 16};
        return true;
    default:
        return false;
    }
}

// The side serves as width and height, since a round button is a circle with a radius of half of
// it.
struct RoundMetrics {
    FlButtonSize::Size size;
    int side;
    int iconSide;
};

constexpr std::array<RoundMetrics, 7> kRoundMetrics = {{
    {FlButtonSize::XL, 64, 32},
    {FlButtonSize::L, 52, 28},
    {FlButtonSize::M, 40, 20},
    {FlButtonSize::S, 32, 16},
    {FlButtonSize::XS, 28, 16},
    {FlButtonSize::XXS, 24, 13},
    {FlButtonSize::XXXS, 16, 8},
}};

struct TypeTokens {
    ColorToken background;
    ColorToken text;
    ColorToken textActive;
};

TypeTokens typeTokensOf(FlButtonType::Type type)
{
    switch (type) {
    case FlButtonType::Settings:
    case FlButtonType::Emoji:
    case FlButtonType::Link:
    case FlButtonType::Pen:
        return {InteractiveiconContainerBackground, InteractiveiconPrimaryFilledIconInactive,
                InteractiveiconPrimaryFilledIconActive};
    case FlButtonType::Favorite:
        return {InteractiveiconContainerBackground, InteractiveiconTertiaryFilledIconInactive,
                InteractiveiconTertiaryFilledFavoriteIconActive};
    case FlButtonType::Attachment:
        return {InteractiveiconContainerBackground, InteractiveiconPrimaryOutlineIconInactive,
                InteractiveiconPrimaryOutlineIconActive};
    default:
        // A type without colours gives three empty names, which clears the tokens and the border.
        return {kNoToken, kNoToken, kNoToken};
    }
}

IconStateNames typeIconsOf(FlButtonType::Type type)
{
    // Types with a filled variant show it while pressed or checked.
    const auto boldAndFilled = [](const QString& stem) {
        // For "settings" the five names are settings-bold twice, settings-filled twice and
        // settings-bold again; their order must match the fields of IconStateNames.
        const QString bold = stem + QStringLiteral("-bold");
        const QString filled = stem + QStringLiteral("-filled");
        return IconStateNames{bold, bold, filled, filled, bold};
    };
    // Takes the finished name, "-bold" included, whereas boldAndFilled takes the stem and adds the
    // endings.
    const auto boldOnly = [](const QString& name) { return IconStateNames{name, name, name, name, name}; };
    switch (type) {
    case FlButtonType::Settings:
        return boldAndFilled(QStringLiteral("settings"));
    case FlButtonType::Favorite:
        return boldAndFilled(QStringLiteral("favorite"));
    case FlButtonType::Attachment:
        return boldOnly(QStringLiteral("attachment-bold"));
    case FlButtonType::Emoji:
        return boldOnly(QStringLiteral("emoji-happy-bold"));
    case FlButtonType::Link:
        return boldOnly(QStringLiteral("link-bold"));
    case FlButtonType::Pen:
        return boldOnly(QStringLiteral("pen-bold"));
    default:
        return {};
    }
}

QString nameOf(ColorToken token)
{
    return QString::fromStdString(colorTokenName(token));
}

// The getters hand out the pointer in any case; a missing object only ever shows in this warning.
template <typename Data>
Data* warnWhenMissing(const QPointer<Data>& data, const char* message)
{
    if (!data) {
        qWarning() << message;
    }
    return data.data();
}

// An object made from a QML component has a class name of the component's name, an underscore and
// a suffix of the engine's.
bool isComponent(const QObject* attachee, const char* component)
{
    if (!attachee) {
        return false;
    }
    const QLatin1String className(attachee->metaObject()->className());
    // A class called FlPillButton_QMLTYPE_7 is cut to FlPillButton; a name without an underscore
    // is compared whole.
    const qsizetype underscore = className.indexOf(QLatin1Char('_'));
    const QLatin1String name = underscore < 0 ? className : className.left(underscore);
    return name == QLatin1String(component);
}

// The constructors call it before connecting their refresh and return early when it answers false.
bool checkComponent(const QObject* attachee, const char* component)
{
    if (isComponent(attachee, component)) {
        return true;
    }
    QMessageLogger().warning().noquote()
        << QStringLiteral("This property can't be used outside it's supported component (%1).")
               .arg(QLatin1String(component));
    return false;
}

} // namespace

// ---- the colour part ----

FlButtonColors::FlButtonColors(QObject* owner)
    : mBackground(new FlColorData(owner)), mBorder(new FlColorData(owner)), mText(new FlColorData(owner))
{
}

FlColorData* FlButtonColors::background() const
{
    return warnWhenMissing(mBackground, "Background color data was not created.");
}

FlColorData* FlButtonColors::border() const
{
    return warnWhenMissing(mBorder, "Border color data was not created.");
}

FlColorData* FlButtonColors::text() const
{
    return warnWhenMissing(mText, "Text color data was not created.");
}

void FlButtonColors::setThemeType(const QString& themeType)
{
    // Reads the pointers directly rather than through the getters, so a colour object that is gone
    // is passed over without a warning.
    for (FlColorData* colour : {mBackground.data(), mBorder.data(), mText.data()}) {
        if (colour) {
            colour->setThemeType(themeType);
        }
    }
}

void FlButtonColors::setEventData(FlEventData* eventData)
{
    for (FlColorData* colour : {mBackground.data(), mBorder.data(), mText.data()}) {
        if (colour) {
            colour->setEventData(eventData);
        }
    }
}

// ---- common part of the pill and round data ----

IFlButtonData::IFlButtonData(QObject* parent)
    : WObject(parent), mColors(this)
{
    // Both signals lead to buttonDataChanged, the one signal the subclasses connect to refresh.
    // Event data takes its own way, since it changes neither the tokens nor the sizes set here.
    connect(this, &IFlButtonData::styleChanged, this, &IFlButtonData::buttonDataChanged);
    connect(this, &IFlButtonData::sizeChanged, this, &IFlButtonData::buttonDataChanged);
    connect(this, &IFlButtonData::eventDataChanged, this, [this] {
        mColors.setEventData(mEventData);
    });
}

void IFlButtonData::setThemeType(const QString& themeType)
{
    // Written out instead of using assignMember because the signal takes a QPrivateSignal, which
    // does not fit that helper's parameterless signal type. The colours get the theme before the
    // signal goes out, so listeners find them updated.
    if (themeType == mThemeType) {
        return;
    }
    mThemeType = themeType;
    mColors.setThemeType(themeType);
    emit onThemeTypeChanged(QPrivateSignal());
}

void IFlButtonData::setEventData(FlEventData* eventData)
{
    assignMember(this, mEventData, eventData, &IFlButtonData::eventDataChanged);
}

void IFlButtonData::setStyle(FlButtonStyle::Style style)
{
    assignMember(this, mStyle, style, &IFlButtonData::styleChanged);
}

void IFlButtonData::setSize(FlButtonSize::Size size)
{
    assignMember(this, mSize, size, &IFlButtonData::sizeChanged);
}

void IFlButtonData::setIconSize(const QSize& size)
{
    assignMember(this, mIconSize, size, &IFlButtonData::iconSizeChanged);
}

void IFlButtonData::setHeight(int height)
{
    assignMember(this, mHeight, height, &IFlButtonData::heightChanged);
}

void IFlButtonData::setBorder(int border)
{
    assignMember(this, mBorder, border, &IFlButtonData::borderChanged);
}

void IFlButtonData::setRadius(int radius)
{
    assignMember(this, mRadius, radius, &IFlButtonData::radiusChanged);
}

void IFlButtonData::updateColorTokens()
{
    // None keeps the tokens and border already set. A style with no row in the table is different:
    // the three names stay empty, so all tokens are cleared and the border becomes 0.
    if (mStyle == FlButtonStyle::None) {
        return;
    }
    QString background;
    QString text;
    QString border;
    for (const StyleTokens& row : kStyleTokens) {
        if (row.style == mStyle) {
            background = nameOf(row.background);
            text = nameOf(row.text);
            border = nameOf(row.border);
            break;
        }
    }
    for (const auto& [data, token] : {std::pair{mColors.background(), &background}, std::pair{mColors.text(), &text},
                                      std::pair{mColors.border(), &border}}) {
        if (data) {
            data->setToken(*token);
        }
    }
    // Secondary has a border token and gets width 1; Primary has none and gets 0.
    setBorder(border.isEmpty() ? 0 : 1);
}

// ---- pill ----

FlPillButtonData::FlPillButtonData(QObject* attachee) : IFlButtonData(attachee)
{
    if (!checkComponent(attachee, "FlPillButton")) {
        return;
    }
    // Connected directly, so refresh has finished by the time setStyle or setSize returns.
    connect(this, &IFlButtonData::buttonDataChanged, this, &FlPillButtonData::refresh);
}

FlPillButtonData* FlPillButtonData::qmlAttachedProperties(QObject* attachee)
{
    return new FlPillButtonData(attachee);
}

void FlPillButtonData::setFont(const QFont& font)
{
    assignMember(this, mFont, font, &FlPillButtonData::fontChanged);
}

void FlPillButtonData::setLeftPadding(int padding)
{
    assignMember(this, mLeftPadding, padding, &FlPillButtonData::leftPaddingChanged);
}

void FlPillButtonData::setRightPadding(int padding)
{
    assignMember(this, mRightPadding, padding, &FlPillButtonData::rightPaddingChanged);
}

void FlPillButtonData::setSpacing(int spacing)
{
    assignMember(this, mSpacing, spacing, &FlPillButtonData::spacingChanged);
}

void FlPillButtonData::refresh()
{
    updateColorTokens();
    updateSizeMetrics();
}

void FlPillButtonData::updateSizeMetrics()
{
    // None leaves every measurement as it is, radius included.
    if (size() == FlButtonSize::None) {
        return;
    }
    PillMetrics metrics{};
    if (pillMetricsOf(size(), metrics)) {
        setFont(WFont(metrics.font, false));
        setHeight(metrics.height);
        setLeftPadding(metrics.padding);
        setRightPadding(metrics.padding);
        setSpacing(metrics.spacing);
        setIconSize(QSize(metrics.iconSide, metrics.iconSide));
    }
    // Comes after setHeight because it reads the new height: XL is 40 high and gets radius 20,
    // which makes the ends half circles. A size without metrics takes the radius from the height
    // already set.
    setRadius(height() / 2);
}

// ---- round ----

FlRoundButtonData::FlRoundButtonData(QObject* attachee) : IFlButtonData(attachee)
{
    if (!checkComponent(attachee, "FlRoundButton")) {
        return;
    }
    // Queued, so refresh runs from the event loop after the current code returns. Setting style
    // and then size in one go queues two refreshes, and both already see the two new values.
    connect(this, &IFlButtonData::buttonDataChanged, this, &FlRoundButtonData::refresh, Qt::QueuedConnection);
}

FlRoundButtonData* FlRoundButtonData::qmlAttachedProperties(QObject* attachee)
{
    return new FlRoundButtonData(attachee);
}

void FlRoundButtonData::setWidth(int width)
{
    assignMember(this, mWidth, width, &FlRoundButtonData::widthChanged);
}

void FlRoundButtonData::refresh()
{
    // The order matters: updateColorTokens sets the border to 0 for a style without a border
    // token, and updateSizeMetrics then sets it to 1 for all styles.
    updateColorTokens();
    updateSizeMetrics();
}

void FlRoundButtonData::updateSizeMetrics()
{
    // Stays 0 by 0 when the size has no row, as with None; width and height then keep their
    // values. For M the result is a 40 by 40 button with a 20 by 20 icon and radius 20.
    QSize icon(0, 0);
    for (const RoundMetrics& row : kRoundMetrics) {
        if (row.size == size()) {
            setHeight(row.side);
            setWidth(row.side);
            icon = QSize(row.iconSide, row.iconSide);
            break;
        }
    }
    setIconSize(icon);
    setRadius(height() / 2);
    // Round buttons always draw their outline; a style without a border token leaves it transparent.
    setBorder(1);
}

// ---- icon ----

FlIconButtonData::FlIconButtonData(QObject* attachee)
    : WObject(attachee), mColors(this), mIconData(new FlIconData(this))
{
    if (!checkComponent(attachee, "FlIconButton")) {
        return;
    }
    // A change of type is all that triggers refresh. Event data goes to the three colours and also
    // to the icon data.
    connect(this, &FlIconButtonData::typeChanged, this, &FlIconButtonData::refresh);
    connect(this, &FlIconButtonData::eventDataChanged, this, [this] {
        mColors.setEventData(mEventData);
        if (mIconData) {
            mIconData->setEventData(mEventData);
        }
    });
    // Starting sizes that refresh never changes: radius 12 is half of 24, so the button is a
    // circle.
    setIconSize(QSize(16, 16));
    setButtonSize(QSize(24, 24));
    setRadius(12);
}

FlIconButtonData* FlIconButtonData::qmlAttachedProperties(QObject* attachee)
{
    return new FlIconButtonData(attachee);
}

void FlIconButtonData::setThemeType(const QString& themeType)
{
    if (themeType == mThemeType) {
        return;
    }
    mThemeType = themeType;
    mColors.setThemeType(themeType);
    emit onThemeTypeChanged(QPrivateSignal());
}

FlIconData* FlIconButtonData::iconData() const
{
    return warnWhenMissing(mIconData, "icon data was not created.");
}

void FlIconButtonData::setEventData(FlEventData* eventData)
{
    assignMember(this, mEventData, eventData, &FlIconButtonData::eventDataChanged);
}

void FlIconButtonData::setType(FlButtonType::Type type)
{
    assignMember(this, mType, type, &FlIconButtonData::typeChanged);
}

void FlIconButtonData::setIconSize(const QSize& size)
{
    assignMember(this, mIconSize, size, &FlIconButtonData::iconSizeChanged);
}

void FlIconButtonData::setButtonSize(const QSize& size)
{
    assignMember(this, mButtonSize, size, &FlIconButtonData::buttonSizeChanged);
}

void FlIconButtonData::setBorder(int border)
{
    assignMember(this, mBorder, border, &FlIconButtonData::borderChanged);
}

void FlIconButtonData::setRadius(int radius)
{
    assignMember(this, mRadius, radius, &FlIconButtonData::radiusChanged);
}

void FlIconButtonData::refresh()
{
    updateTypeColors();
    updateTypeIcons();
}

void FlIconButtonData::updateTypeColors()
{
    // Every token is written on each call, empty names included, so nothing of the previous type
    // remains.
    const TypeTokens tokens = typeTokensOf(mType);
    const QString background = nameOf(tokens.background);
    if (FlColorData* colour = mColors.background()) {
        colour->setToken(background);
    }
    if (FlColorData* colour = mColors.text()) {
        colour->setToken(nameOf(tokens.text));
        colour->setActiveToken(nameOf(tokens.textActive));
    }
    if (FlColorData* colour = mColors.border()) {
        // No type has a border token; the width set below depends on the background alone: 1 for a
        // type with colours, 0 otherwise.
        colour->setToken(QString());
    }
    setBorder(background.isEmpty() ? 0 : 1);
}

void FlIconButtonData::updateTypeIcons()
{
    if (mIconData) {
        // A type without icons passes a default IconStateNames, which replaces the icons of the
        // previous type.
        mIconData->setIcons(typeIconsOf(mType));
    }
}
