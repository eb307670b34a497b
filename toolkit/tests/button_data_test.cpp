/*
 * Checks the button model as its users see it: what its constructors set, how property writes are
 * announced and how a whole state is applied in one call. A single signal, updated, notifies for
 * the properties, so the tests judge behaviour mainly by counting its emissions: one for an
 * ordinary change, two for the first tooltip, one for an applied state. The last tests pin the
 * role numbers and the small item value, which is written through Qt's meta-object without being a
 * QObject.
 */
#include "ButtonData.h"

#include "ToolkitTestSupport.h"

#include <QMetaEnum>
#include <QMetaProperty>
#include <QSignalSpy>

#include <functional>
#include <vector>

namespace {

TEST(ButtonDataDefaults, OnlyTheArrowIsOnAndTheConstructorsDifferInTheTextVector)
{
    ButtonData plain;
    EXPECT_FALSE(plain.visible());
    EXPECT_FALSE(plain.enabled());
    EXPECT_FALSE(plain.checked());
    EXPECT_TRUE(plain.hasArrow());
    EXPECT_TRUE(plain.textVector().isEmpty());
    EXPECT_EQ(plain.parent(), nullptr);

    // Declared before the button so that it is destroyed after it. In the opposite order the
    // parent would try to delete a child that lives on the stack.
    QObject owner;
    ButtonData full(true, true, true, QStringLiteral("bg"), QStringLiteral("border"), QStringLiteral("icon"),
                    QStringLiteral("icon-colour"), QStringLiteral("Call"), QStringLiteral("text-colour"),
                    QStringLiteral("Start a call"), &owner);
    // Two empty strings, not an empty list: code that indexes the vector finds entries 0 and 1
    // only after this constructor, not after the default one.
    EXPECT_EQ(full.textVector(), QStringList({QString(), QString()}));
    EXPECT_TRUE(full.visible() && full.enabled() && full.checked() && full.hasArrow());
    EXPECT_EQ(full.backgroundColorSetName(), QStringLiteral("bg"));
    EXPECT_EQ(full.borderColorSetName(), QStringLiteral("border"));
    EXPECT_EQ(full.iconName(), QStringLiteral("icon"));
    EXPECT_EQ(full.iconColorSetName(), QStringLiteral("icon-colour"));
    EXPECT_EQ(full.text(), QStringLiteral("Call"));
    EXPECT_EQ(full.textColorSetName(), QStringLiteral("text-colour"));
    EXPECT_EQ(full.tooltip(), QStringLiteral("Start a call"));
    EXPECT_EQ(full.accessibleName(), QString()) << "the constructor does not name it from the tooltip";
    EXPECT_EQ(full.parent(), &owner);

    const ButtonDataItem item = full.item();
    EXPECT_TRUE(item.visible() && item.enabled());
    EXPECT_EQ(item.text(), QStringLiteral("Call"));
    EXPECT_EQ(item.tooltip(), QStringLiteral("Start a call"));
}

TEST(ButtonDataProperties, EachWriteNotifiesOnceAndAnEqualValueNotAtAll)
{
    // Every property through the meta-object, the way QML writes them: one change, then the same.
    ButtonData data;
    QSignalSpy updated(&data, &ButtonData::updated);
    const QMetaObject* meta = data.metaObject();
    int checkedProperties = 0;
    // Starting at propertyOffset leaves out objectName, which QObject contributes and which has
    // its own notifier.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty property = meta->property(i);
        if (QString::fromLatin1(property.name()) == QStringLiteral("tooltip")) {
            continue; // also names the button: below
        }
        const QVariant current = property.read(&data);
        QVariant next;
        // The new value has to differ from the current one, or the first write would announce
        // nothing. A bool is negated for that; the strings and the list rely on a fresh object not
        // holding these values yet.
        switch (property.typeId()) {
        case QMetaType::Bool:
            next = !current.toBool();
            break;
        case QMetaType::QString:
            next = QStringLiteral("changed");
            break;
        case QMetaType::QStringList:
            next = QStringList{QStringLiteral("a")};
            break;
        default:
            // A property of a further type fails here rather than going untested. The continue
            // acts on the for loop, so the writes below are skipped.
            ADD_FAILURE() << property.name();
            continue;
        }
        // The spy is shared by the whole loop, so the count is reset before each property.
        updated.clear();
        ASSERT_TRUE(property.write(&data, next)) << property.name();
        EXPECT_EQ(updated.count(), 1) << property.name();
        ASSERT_TRUE(property.write(&data, next)) << property.name();
        EXPECT_EQ(updated.count(), 1) << property.name() << " written again";
        EXPECT_EQ(property.notifySignal().name(), QByteArray("updated"));
        ++checkedProperties;
    }
    // Guards against a loop that passes because it found nothing. The tooltip is not counted, so a
    // new property of a handled type raises this to 14.
    EXPECT_EQ(checkedProperties, 13);
}

TEST(ButtonDataProperties, TheFirstTooltipAlsoNamesTheButton)
{
    ButtonData fresh;
    QSignalSpy updated(&fresh, &ButtonData::updated);
    fresh.setTooltip(QString());
    EXPECT_EQ(updated.count(), 0) << "an empty tooltip on a fresh object";
    fresh.setTooltip(QStringLiteral("Mute"));
    // One emission for the tooltip and one for the accessible name it fills in. The next tooltip
    // finds the name taken and adds only its own, which makes 3.
    EXPECT_EQ(updated.count(), 2);
    EXPECT_EQ(fresh.accessibleName(), QStringLiteral("Mute"));
    fresh.setTooltip(QStringLiteral("Unmute"));
    EXPECT_EQ(updated.count(), 3);
    EXPECT_EQ(fresh.tooltip(), QStringLiteral("Unmute"));
    EXPECT_EQ(fresh.accessibleName(), QStringLiteral("Mute"));

    ButtonData named;
    named.setAccessibleName(QStringLiteral("Microphone"));
    named.setTooltip(QStringLiteral("Mute"));
    EXPECT_EQ(named.accessibleName(), QStringLiteral("Microphone"));
}

TEST(ButtonDataApplyState, ChangesFivePropertiesWithOneNotification)
{
    ButtonData data;
    QSignalSpy updated(&data, &ButtonData::updated);
    // The first field is inverted: false makes the button visible. The strings arrive as UTF-8
    // bytes, so the two escapes in each form one character.
    data.applyState({false, true, "Sprich \xc3\xbc", 1, "Text \xc3\xa4"});
    EXPECT_EQ(updated.count(), 1);
    EXPECT_TRUE(data.visible());
    EXPECT_TRUE(data.enabled());
    EXPECT_TRUE(data.checked());
    EXPECT_EQ(data.tooltip(), QString::fromUtf8("Sprich \xc3\xbc"));
    EXPECT_EQ(data.text(), QString::fromUtf8("Text \xc3\xa4"));
    EXPECT_EQ(data.accessibleName(), QString()) << "no naming from the tooltip here";

    data.applyState({false, true, "Sprich \xc3\xbc", 1, "Text \xc3\xa4"});
    EXPECT_EQ(updated.count(), 1) << "five equal values";

    // Visibility, checked state and text differ from the previous call, while the enabled flag and
    // the tooltip repeat it.
    data.applyState({true, true, "Sprich \xc3\xbc", 2, "Other"});
    EXPECT_EQ(updated.count(), 2) << "three changes, one notification";
    EXPECT_FALSE(data.visible());
    EXPECT_FALSE(data.checked()) << "only state 1 is checked";
    EXPECT_EQ(data.text(), QStringLiteral("Other"));
}

TEST(ButtonDataRoles, StartAboveTheFirstUserRole)
{
    const QMetaEnum roles = QMetaEnum::fromType<ButtonData::Role>();
    // Qt::UserRole is 256, so the first role is one above it. Last repeats the value of Visible
    // and moves with whichever role ends the list.
    const std::vector<std::pair<const char*, int>> expected = {{"Colour", 257}, {"Enabled", 258}, {"IconName", 259},
                                                               {"State", 260},  {"Text", 261},    {"Tooltip", 262},
                                                               {"Visible", 263}, {"Last", 263}};
    for (const auto& [name, value] : expected) {
        EXPECT_EQ(roles.keyToValue(name), value) << name;
    }
}

TEST(ButtonDataItemValue, IsAWritableGadget)
{
    ButtonDataItem item(false, false, QStringLiteral("a"), QStringLiteral("b"));
    const QMetaObject& meta = ButtonDataItem::staticMetaObject;
    ASSERT_EQ(meta.propertyCount(), 4);
    // A gadget has no QObject behind it, so the property writes into the object whose address is
    // passed. Two of the four values are written and the other two must stay as constructed.
    meta.property(meta.indexOfProperty("visible")).writeOnGadget(&item, true);
    meta.property(meta.indexOfProperty("text")).writeOnGadget(&item, QStringLiteral("c"));
    EXPECT_TRUE(item.visible());
    EXPECT_FALSE(item.enabled());
    EXPECT_EQ(item.text(), QStringLiteral("c"));
    EXPECT_EQ(item.tooltip(), QStringLiteral("b"));
}

} // namespace
