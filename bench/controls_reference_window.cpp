// The second reference of app_start_bench: a plain Qt Quick Controls window of the main window's
// size with a list of 50 rows, each with an SVG icon, drawn through the same Basic style as the
// program. It reports its first frame as TessaryApp does.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

namespace {

const char* const kWindow = R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

ApplicationWindow {
    width: 820
    height: 680
    visible: true
    title: "Varen Perivox"

    header: ToolBar {
        RowLayout {
            anchors.fill: parent
            Label { text: "Accessories"; Layout.fillWidth: true; leftPadding: 12 }
            ToolButton { icon.source: "qrc:/Resources/gear.svg" }
        }
    }

    ListView {
        anchors.fill: parent
        model: 50
        clip: true
        delegate: ItemDelegate {
            width: ListView.view.width
            text: "Accessory " + (index + 1)
            icon.source: index % 2 ? "qrc:/Resources/gear.svg" : "qrc:/Resources/flag.svg"
            icon.width: 24
            icon.height: 24
        }
    }
}
)";

} // namespace

int main(int argc, char** argv)
{
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    QGuiApplication app(argc, argv);
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreated, &app, [](QObject* object, const QUrl&) {
        auto* window = qobject_cast<QQuickWindow*>(object);
        if (!window) {
            QCoreApplication::exit(1);
            return;
        }
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [] { qInfo("Reference window first frame"); },
                         Qt::SingleShotConnection);
    });
    engine.loadData(kWindow, QUrl(QStringLiteral("qrc:/controls_reference_window.qml")));
    return QGuiApplication::exec();
}
