#pragma once

#include <QImage>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class QQuickItem;
class QQuickWindow;

namespace testing_support {

// Screenshots of the program's views for people to look at: each view in both themes, taken once
// every picture in it has loaded and refused while a text shows a text id, saved as "<name>_dark.png" and "<name>_light.png" in the folder
// $PERIVOX_SCREENSHOT_DIR names, else the build tree's "screenshots" (beside the "tests" folder the
// test programs are built into).
class Screenshots : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    static QString folder();

    // Describes what under root is not ready for a picture, one line each: images still loading or
    // that failed (an image without a source counts as settled), and texts showing a text id
    // ("#443") instead of the program's text.
    static QStringList unsettledImages(QQuickItem* root);

    // Takes item (its window's whole content when item is its window's content item) in the dark
    // and the light theme and restores the theme it found. A bare page is drawn on the window
    // background colour of the theme, as the main window draws it. Answers what went wrong, or
    // nothing.
    static QString saveBothThemes(QQuickItem* item, const QString& name);
    static QString saveBothThemes(QQuickWindow* window, const QString& name);
    // For a view whose scene is drawn into a widget: grab takes the picture, root is the scene
    // whose images are waited for.
    static QString saveBothThemes(QQuickItem* root, const QString& name, const std::function<QImage()>& grab);

    // The same for QML tests (PerivoxTesting 1.0, singleton Screenshots).
    Q_INVOKABLE QString save(QQuickItem* item, const QString& name) const { return saveBothThemes(item, name); }
    Q_INVOKABLE QString pathOf(const QString& name, const QString& theme) const;
};

// Registers the singleton "Screenshots" of "PerivoxTesting" 1.0.
void registerScreenshots();

} // namespace testing_support
