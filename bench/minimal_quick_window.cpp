// The reference of app_start_bench: the smallest Qt Quick program with one window of the main
// window's size, reporting its first frame as TessaryApp does.

#include <QGuiApplication>
#include <QQuickView>

int main(int argc, char** argv)
{
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("data:text/plain,import QtQuick; Rectangle { width: 820; height: 680; "
                                       "color: \"#202020\"; Text { text: \"Varen Perivox\" } }")));
    QObject::connect(&view, &QQuickWindow::frameSwapped, &view, [] { qInfo("Main window first frame"); },
                     Qt::SingleShotConnection);
    view.show();
    return QGuiApplication::exec();
}
