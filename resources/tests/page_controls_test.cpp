#include "BundleTables.h"
#include "testing/TestPaths.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

// The pages draw their texts and controls in the theme's colours: a plain Qt Quick text keeps
// Qt's black whatever the theme, and a plain Qt Quick Controls control draws the style's palette.
// So a page's Text binds a colour, and a control is the toolkit's or draws itself.
namespace {

const QString kTop = QString::fromUtf8(testing_support::testPath("SKINVAULT_SOURCE_DIR")) + QStringLiteral("/..");

const QRegularExpression kTextItem(QStringLiteral("(?:^|[\\s:])(Text|TextInput|TextEdit)\\s*\\{"));
const QRegularExpression kControl(QStringLiteral(
    "(?:^|[\\s:])(Button|RadioButton|CheckBox|TextField|TextArea|Switch|ComboBox|Label|ToolButton|RoundButton|"
    "SpinBox|Slider|ItemDelegate|Menu|MenuItem|Dial|ProgressBar|TabBar|TabButton|Pane|Frame|Page)\\s*\\{"));

// The properties an object declaration binds itself, nested objects left out.
QString ownBindings(const QString& source, qsizetype openBrace)
{
    QString own;
    int depth = 0;
    for (qsizetype i = openBrace; i < source.size(); ++i) {
        const QChar c = source[i];
        if (c == QLatin1Char('{')) {
            ++depth;
            continue;
        }
        if (c == QLatin1Char('}') && --depth == 0) {
            break;
        }
        if (depth == 1) {
            own += c;
        }
    }
    return own;
}

bool binds(const QString& own, const char* property)
{
    return own.contains(QRegularExpression(QStringLiteral("(?:^|[\\s;])%1\\s*:").arg(QLatin1String(property))));
}

// The unthemed declarations of one QML text, as "line: type".
QStringList unthemed(const QString& source)
{
    QStringList found;
    const auto lineOf = [&](qsizetype at) { return source.left(at).count(QLatin1Char('\n')) + 1; };
    for (auto it = kTextItem.globalMatch(source); it.hasNext();) {
        const auto match = it.next();
        if (!binds(ownBindings(source, match.capturedEnd() - 1), "color")) {
            found << QStringLiteral("%1: %2 without a colour").arg(lineOf(match.capturedStart(1))).arg(match.captured(1));
        }
    }
    for (auto it = kControl.globalMatch(source); it.hasNext();) {
        const auto match = it.next();
        const QString own = ownBindings(source, match.capturedEnd() - 1);
        if (!binds(own, "background") || !binds(own, "contentItem")) {
            found << QStringLiteral("%1: plain %2").arg(lineOf(match.capturedStart(1))).arg(match.captured(1));
        }
    }
    return found;
}

TEST(PageControls, EveryTextAndControlOfThePagesFollowsTheTheme)
{
    int files = 0;
    for (const QString& folder : {QStringLiteral("app"), QStringLiteral("holmar")}) {
        QDirIterator it(kTop + "/" + folder, {"*.qml"}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QLatin1String("/tests/"))) {
                continue;
            }
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly | QIODevice::Text)) << path.toStdString();
            ++files;
            for (const QString& finding : unthemed(QString::fromUtf8(file.readAll()))) {
                ADD_FAILURE() << path.mid(kTop.size() + 1).toStdString() << ":" << finding.toStdString();
            }
        }
    }
    EXPECT_GT(files, 50);
}

TEST(PageControls, TheScanFindsPlainTextsAndControls)
{
    struct Case {
        const char* qml;
        QStringList expected;
    };
    const std::vector<Case> cases = {
        {"Item {\n    Text { text: \"a\" }\n}", {"2: Text without a colour"}},
        {"Item {\n    Text { text: \"a\"; color: theme.text }\n}", {}},
        // A colour bound by a nested item is not the text's own.
        {"Text {\n    text: \"a\"\n    Rectangle { color: \"red\" }\n}", {"1: Text without a colour"}},
        {"Column {\n    RadioButton { text: \"Light\" }\n}", {"2: plain RadioButton"}},
        {"Column {\n    FlRadioButton { text: \"Light\" }\n    WText { text: \"b\" }\n}", {}},
        {"Button {\n    background: Rectangle {}\n    contentItem: Item {}\n}", {}},
        {"Button {\n    background: Rectangle {}\n}", {"1: plain Button"}},
        {"Item {\n    contentItem: Text { text: \"x\" }\n}", {"2: Text without a colour"}},
        {"Item {\n    component Half: TextField { }\n}", {"2: plain TextField"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.qml);
        EXPECT_EQ(unthemed(QString::fromUtf8(c.qml)), c.expected);
    }
}

} // namespace
