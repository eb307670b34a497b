/*
 * Holds the state of one button in two forms: ButtonData, an object that emits updated() when a
 * value changes, and ButtonDataItem, a plain value without signals. The single setters go through
 * assignMember, so writing an equal value stays silent. applyState instead compares and stores
 * five fields quietly and then signals at most once, so listeners see the new state as a whole.
 * item() copies four fields out; editing the copy leaves the button as it was.
 */
#include "ButtonData.h"

#include "MemberProperty.h"

namespace {

// Assigns without notifying; true when the value changed.
template <typename T>
bool assignQuietly(T& member, const T& value)
{
    if (member == value) {
        return false;
    }
    member = value;
    return true;
}

} // namespace

ButtonDataItem::ButtonDataItem(bool visible, bool enabled, const QString& text, const QString& tooltip)
    : mVisible(visible), mEnabled(enabled), mText(text), mTooltip(tooltip)
{
}

void ButtonDataItem::setVisible(bool visible)
{
    mVisible = visible;
}

void ButtonDataItem::setEnabled(bool enabled)
{
    mEnabled = enabled;
}

void ButtonDataItem::setText(const QString& text)
{
    mText = text;
}

void ButtonDataItem::setTooltip(const QString& tooltip)
{
    mTooltip = tooltip;
}

// Starts with an empty text vector, whereas the long constructor starts with two empty entries;
// both leave the arrow on.
ButtonData::ButtonData(QObject* parent) : QObject(parent) {}

ButtonData::ButtonData(bool visible, bool enabled, bool checked, const QString& backgroundColorSetName,
                       const QString& borderColorSetName, const QString& iconName,
                       const QString& iconColorSetName, const QString& text, const QString& textColorSetName,
                       const QString& tooltip, QObject* parent)
    : QObject(parent),
      mVisible(visible),
      mEnabled(enabled),
      mChecked(checked),
      mBackgroundColorSetName(backgroundColorSetName),
      mBorderColorSetName(borderColorSetName),
      mIconName(iconName),
      mIconColorSetName(iconColorSetName),
      mText(text),
      mTextColorSetName(textColorSetName),
      mTooltip(tooltip),
      mTextVector{QString(), QString()}
{
}

void ButtonData::setVisible(bool visible)
{
    assignMember(this, mVisible, visible, &ButtonData::updated);
}

void ButtonData::setEnabled(bool enabled)
{
    assignMember(this, mEnabled, enabled, &ButtonData::updated);
}

void ButtonData::setChecked(bool checked)
{
    assignMember(this, mChecked, checked, &ButtonData::updated);
}

void ButtonData::setHasArrow(bool hasArrow)
{
    assignMember(this, mHasArrow, hasArrow, &ButtonData::updated);
}

void ButtonData::setBackgroundColorSetName(const QString& name)
{
    assignMember(this, mBackgroundColorSetName, name, &ButtonData::updated);
}

void ButtonData::setBorderColorSetName(const QString& name)
{
    assignMember(this, mBorderColorSetName, name, &ButtonData::updated);
}

void ButtonData::setIconName(const QString& name)
{
    assignMember(this, mIconName, name, &ButtonData::updated);
}

void ButtonData::setIconColorSetName(const QString& name)
{
    assignMember(this, mIconColorSetName, name, &ButtonData::updated);
}

void ButtonData::setText(const QString& text)
{
    assignMember(this, mText, text, &ButtonData::updated);
}

void ButtonData::setTextColorSetName(const QString& name)
{
    assignMember(this, mTextColorSetName, name, &ButtonData::updated);
}

// Setting "Mute" on a new button signals twice, once for the tooltip and once for the accessible
// name; a later "Unmute" leaves the name at "Mute". With an empty tooltip the name stays empty and
// nothing extra is signalled.
void ButtonData::setTooltip(const QString& tooltip)
{
    assignMember(this, mTooltip, tooltip, &ButtonData::updated);
    // Screen readers need a name; the first tooltip gives one unless the program set its own.
    if (mAccessibleName.isEmpty() && mAccessibleName != tooltip) {
        mAccessibleName = tooltip;
        emit updated();
    }
}

void ButtonData::setAccessibleName(const QString& name)
{
    assignMember(this, mAccessibleName, name, &ButtonData::updated);
}

void ButtonData::setMoreButtonTooltip(const QString& tooltip)
{
    assignMember(this, mMoreButtonTooltip, tooltip, &ButtonData::updated);
}

void ButtonData::setTextVector(const QStringList& texts)
{
    assignMember(this, mTextVector, texts, &ButtonData::updated);
}

ButtonDataItem ButtonData::item() const
{
    return ButtonDataItem(mVisible, mEnabled, mText, mTooltip);
}

void ButtonData::applyState(const ButtonState& state)
{
    // fromStdString decodes UTF-8, the encoding ButtonState uses, and the comparisons below need
    // QStrings.
    const QString text = QString::fromStdString(state.text);
    const QString tooltip = QString::fromStdString(state.tooltip);
    // Only state 1 checks the button; 0, 2 or anything else unchecks it.
    bool changed = assignQuietly(mChecked, state.state == 1);
    // The |= evaluates its right side every time; joining the calls with || would skip the
    // remaining fields after the first change.
    changed |= assignQuietly(mVisible, !state.hidden);
    changed |= assignQuietly(mEnabled, state.enabled);
    changed |= assignQuietly(mText, text);
    changed |= assignQuietly(mTooltip, tooltip);
    if (changed) {
        emit updated();
    }
}
