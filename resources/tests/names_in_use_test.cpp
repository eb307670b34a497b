#include "BundleTables.h"
#include "testing/TestPaths.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTextStream>

#include <gtest/gtest.h>

#include <map>

// Reads the program's QML and C++ for every icon and picture it names and looks each up in the
// bundle, so a name typed into a page or a table cannot draw nothing at run time.
namespace {

const QString kTop = QString::fromUtf8(testing_support::testPath("SKINVAULT_SOURCE_DIR")) + QStringLiteral("/..");

// The folders whose code names icons and pictures; tests name their own fixtures and stay out.
const QStringList kScannedFolders = {"app", "toolkit", "holmar", "sources/Catalog"};

struct Use {
    QString bundlePath; // under ":/Resources/"
    QString where;      // file:line
};

// A name with a "%1" placeholder is filled from the values its code builds it from; every such name
// must be listed here, so a new one cannot go unchecked.
const std::map<QString, QStringList>& placeholderValues()
{
    static const std::map<QString, QStringList> values = {
        // The camera page's microphone level: frames 01 to 10.
        {"animation_microphone_on_f%1.svg",
         {"01", "02", "03", "04", "05", "06", "07", "08", "09", "10"}},
    };
    return values;
}

// Icon shapes: lower-case words joined by "-" or "_", with a weight at the end for most.
const QRegularExpression kWeighted(QStringLiteral("^[a-z][a-z0-9]*(?:[-_][a-zA-Z0-9]+)*-(?:bold|regular|filled|light)(?:_\\d+)?$"));
const QRegularExpression kIconShape(QStringLiteral("^[a-z][a-z0-9]*(?:[-_][a-zA-Z0-9]+)*$"));
const QRegularExpression kPictureStem(QStringLiteral("^[a-zA-Z0-9_-]+@1x$"));
const QRegularExpression kResourcePath(QStringLiteral("^(?:qrc)?:/+Resources/(.+)$"));
const QRegularExpression kLiteral(QStringLiteral("\"((?:[^\"\\\\]|\\\\.)*)\""));
// A QML property that holds an icon name; names without a weight count only here, as the whole
// value or a branch of a conditional (never as an argument of a call).
const QRegularExpression kIconProperty(QStringLiteral("\\b(?:\\w*[iI]con\\w*|svgName)\\s*:(.*)$"));
const QRegularExpression kBranchLiteral(QStringLiteral("(?:^|[:?])\\s*\"([^\"]*)\""));

void addName(std::vector<Use>& uses, const QString& path, const QString& where)
{
    if (!path.contains(QLatin1String("%1"))) {
        uses.push_back({path, where});
        return;
    }
    const auto filled = placeholderValues().find(path);
    if (filled == placeholderValues().end()) {
        ADD_FAILURE() << where.toStdString() << ": \"" << path.toStdString()
                      << "\" is built from values this test does not list";
        return;
    }
    for (const QString& value : filled->second) {
        uses.push_back({QString(path).replace(QLatin1String("%1"), value), where});
    }
}

void scanLine(const QString& line, bool qml, const QString& where, std::vector<Use>& uses)
{
    if (line.trimmed().startsWith(QLatin1String("//"))) {
        return;
    }
    for (auto it = kLiteral.globalMatch(line); it.hasNext();) {
        const QString text = it.next().captured(1);
        if (const auto path = kResourcePath.match(text); path.hasMatch()) {
            addName(uses, path.captured(1), where);
        } else if (kPictureStem.match(text).hasMatch()) {
            addName(uses, text + ".png", where);
        } else if (kWeighted.match(text).hasMatch()) {
            addName(uses, text + ".svg", where);
        }
    }
    if (!qml || line.contains(QLatin1String("olor"))) {
        return;
    }
    const auto property = kIconProperty.match(line);
    if (!property.hasMatch()) {
        return;
    }
    for (auto it = kBranchLiteral.globalMatch(property.captured(1)); it.hasNext();) {
        const QString text = it.next().captured(1);
        if (kIconShape.match(text).hasMatch() && !kWeighted.match(text).hasMatch()) {
            addName(uses, text + ".svg", where);
        }
    }
}

// Names the code derives from others: the navigation pane draws a category's icon in its regular
// weight while the row is not current, and the toolkit's typed buttons build "<stem>-bold" and
// "<stem>-filled".
void addDerivedNames(const QString& relative, const QString& text, std::vector<Use>& uses)
{
    if (relative == QLatin1String("sources/Catalog/AccUiCatalog.cpp")) {
        static const QRegularExpression category(QStringLiteral("\\{\"\\w+\", \"([a-z-]+)-bold\"\\}"));
        for (auto it = category.globalMatch(text); it.hasNext();) {
            uses.push_back({it.next().captured(1) + "-regular.svg", relative + " (regular weight)"});
        }
    }
    if (relative == QLatin1String("toolkit/Buttons/FlButtonData.cpp")) {
        static const QRegularExpression stem(QStringLiteral("boldAndFilled\\(QStringLiteral\\(\"([a-z-]+)\"\\)\\)"));
        for (auto it = stem.globalMatch(text); it.hasNext();) {
            const QString name = it.next().captured(1);
            uses.push_back({name + "-bold.svg", relative});
            uses.push_back({name + "-filled.svg", relative});
        }
    }
}

std::vector<Use> namesInUse()
{
    std::vector<Use> uses;
    for (const QString& folder : kScannedFolders) {
        QDirIterator files(kTop + "/" + folder, {"*.qml", "*.js", "*.cpp", "*.h"}, QDir::Files,
                           QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            const QString relative = path.mid(kTop.size() + 1);
            if (relative.contains(QLatin1String("/tests/"))) {
                continue;
            }
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
            const QString text = QString::fromUtf8(file.readAll());
            const bool qml = path.endsWith(QLatin1String(".qml")) || path.endsWith(QLatin1String(".js"));
            const QStringList lines = text.split(QLatin1Char('\n'));
            for (int n = 0; n < lines.size(); ++n) {
                scanLine(lines[n], qml, QStringLiteral("%1:%2").arg(relative).arg(n + 1), uses);
            }
            addDerivedNames(relative, text, uses);
        }
    }
    return uses;
}

TEST(NamesInUse, EveryIconAndPictureTheProgramNamesIsInTheBundle)
{
    const std::vector<Use> uses = namesInUse();
    // The scan finds what it should: a weighted name, a suffixless one, a "%1" name and a picture.
    QSet<QString> found;
    for (const Use& use : uses) {
        found.insert(use.bundlePath);
    }
    for (const char* known : {"zoom-in-bold.svg", "dot-divide.svg", "animation_microphone_on_f10.svg",
                              "zintra_141@1x.png", "home_page_background.png",
                              "video-layout-video-dominant-regular.svg", "favorite-filled.svg"}) {
        EXPECT_TRUE(found.contains(QLatin1String(known))) << known << " not found by the scan";
    }
    for (const Use& use : uses) {
        EXPECT_TRUE(QFile::exists(":/Resources/" + use.bundlePath))
            << use.where.toStdString() << " names \"" << use.bundlePath.toStdString() << "\"";
    }
}

TEST(NamesInUse, TheScanTellsIconsFromOtherTexts)
{
    struct Case {
        const char* line;
        bool qml;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {R"(    iconName: checked ? "hide-bold" : "show-bold")", true, {"hide-bold.svg", "show-bold.svg"}},
        {R"(    svgName: "dot-divide")", true, {"dot-divide.svg"}},
        {R"(    iconName: field(entry, "tooltip", ""))", true, {}},
        {R"(    iconColorSetName: "text-primary")", true, {}},
        {R"(    text: qsTr("Sign out"))", true, {}},
        {R"(    source: "qrc:/Resources/dark-theme.svg")", true, {"dark-theme.svg"}},
        {R"(    return "qaro_262@1x";)", false, {"qaro_262@1x.png"}},
        {R"(    {"Display", "video-layout-video-dominant-bold"},)", false, {"video-layout-video-dominant-bold.svg"}},
        {R"(    // iconName: "commented-out-bold")", true, {}},
        {R"(    const char* key = "app-icon-in-menu-bar";)", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<Use> uses;
        scanLine(QString::fromUtf8(c.line), c.qml, "case", uses);
        QStringList names;
        for (const Use& use : uses) {
            names << use.bundlePath;
        }
        EXPECT_EQ(names, c.expected);
    }
}

} // namespace
