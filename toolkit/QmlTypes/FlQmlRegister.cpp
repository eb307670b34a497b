/*
 * Fills the QML type system with the toolkit's types through small helpers that fix the module
 * name and version in one place. Nothing is instantiated here: for a singleton only a factory is
 * stored, and it runs when an engine first needs the object. Registration therefore has to come
 * before an engine loads QML that imports the module.
 */
#include "FlQmlRegister.h"

#include "FlButtonData.h"
#include "FlColorData.h"
#include "FlEventData.h"
#include "FlQt.h"
#include "QmlUtils.h"
#include "WMovieProvider.h"
#include "WQmlBalloon.h"
#include "WQmlHalfPill.h"
#include "WQmlPopupController.h"

#include <QUrl>
#include <QtQml/qqml.h>

namespace {

constexpr const char* kUri = "Faceloom";
constexpr int kMajor = 1;
constexpr int kMinor = 0;

template <typename T>
void registerSingleton(const char* name, T* (*make)())
{
    // The factory pointer is captured by value because the callback outlives this call. The engine
    // owns the object it returns, which is why the factories create theirs without a parent.
    qmlRegisterSingletonType<T>(kUri, kMajor, kMinor, name, [make](QQmlEngine*, QJSEngine*) -> QObject* { return make(); });
}

template <typename T>
void registerUncreatable(const char* name)
{
    // The name stays usable in QML, for instance for enums and attached properties; trying to
    // create the type reports this text.
    qmlRegisterUncreatableType<T>(kUri, kMajor, kMinor, name, QStringLiteral("%1 cannot be created from QML").arg(QLatin1String(name)));
}

// Takes a meta-object instead of a type argument, since a holder may be a namespace, as FlQt is,
// and a namespace cannot be a template argument.
void registerEnums(const QMetaObject& holder, const char* name)
{
    qmlRegisterUncreatableMetaObject(holder, kUri, kMajor, kMinor, name, QStringLiteral("%1 enum property.").arg(QLatin1String(name)));
}

} // namespace

void FlQmlRegister::registerFlQmlDataTypes()
{
    qmlRegisterType<WQmlBalloon>(kUri, kMajor, kMinor, "WBalloon");
    qmlRegisterType<WQmlHalfPill>(kUri, kMajor, kMinor, "WHalfPill");
    qmlRegisterType<WQmlPopupController>(kUri, kMajor, kMinor, "WQmlPopupController");
    qmlRegisterType<FlEventData>(kUri, kMajor, kMinor, "FlEventData");
    qmlRegisterType<WMovieProvider>(kUri, kMajor, kMinor, "WMovieProvider");
    registerSingleton<QmlUtils>("Utils", [] { return new QmlUtils(nullptr); });
    registerSingleton<ToolTipUtils>("ToolTipUtils", [] { return new ToolTipUtils(nullptr); });
    registerSingleton<UiConstants>("UiConstants", [] { return new UiConstants(); });
    registerSingleton<Logger>("Logger", [] { return new Logger(); });
    registerUncreatable<FlPillButtonData>("FlPillButtonData");
    registerUncreatable<FlRoundButtonData>("FlRoundButtonData");
    registerUncreatable<FlIconButtonData>("FlIconButtonData");
    registerUncreatable<FlColorData>("FlColorData");
    registerEnums(FlButtonStyle::staticMetaObject, "FlButtonStyle");
    registerEnums(FlButtonSize::staticMetaObject, "FlButtonSize");
    registerEnums(FlButtonType::staticMetaObject, "FlButtonType");
    registerEnums(FlQt::staticMetaObject, "FlQt");
    qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/Qml/%1.qml").arg(QStringLiteral("FontConstants")), QUrl::TolerantMode),
                             kUri, kMajor, kMinor, "FontConstants");
}
