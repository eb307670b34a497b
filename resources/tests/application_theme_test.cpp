#include "BundleTables.h"

#include "ColorToken.h"

#include <gtest/gtest.h>

namespace {

// The road the program takes: the toolkit's application object reads its theme from the bundle
// while it is constructed, and again on each change of mode.
TEST(ApplicationTheme, TheApplicationObjectFindsEveryTokenOfItsModeInTheBundle)
{
    SettingsFolder settings;
    MessageCapture capture;
    auto app = makeApplication<TestIWApplication>();
    const QString tokens[] = {QString::fromStdString(colorTokenName(ColorToken(0))),
                              QStringLiteral("button-primary-background"), QStringLiteral("background-primary"),
                              QStringLiteral("text-primary"), QStringLiteral("transparent")};

    app->setThemeMode(QStringLiteral("default"));
    ASSERT_TRUE(app->isDarkMode());
    std::vector<QColor> dark;
    for (const QString& token : tokens) {
        const WColorSet set = app->getColorSet(token);
        EXPECT_TRUE(set.isValid()) << token.toStdString();
        dark.push_back(set.normal);
    }

    app->setThemeMode(QStringLiteral("light"));
    ASSERT_FALSE(app->isDarkMode());
    for (size_t i = 0; i < std::size(tokens); ++i) {
        const WColorSet set = app->getColorSet(tokens[i]);
        EXPECT_TRUE(set.isValid()) << tokens[i].toStdString();
        // The accent is one blue in both themes; everything else here changes with the mode.
        if (tokens[i] != QStringLiteral("transparent") && tokens[i] != QStringLiteral("button-primary-background")) {
            EXPECT_NE(set.normal, dark[i]) << tokens[i].toStdString() << " looks the same in both modes";
        }
    }
    // Qt's own note about a missing runtime folder says nothing about the theme.
    for (const QString& warning : capture.warnings()) {
        EXPECT_TRUE(warning.startsWith(QStringLiteral("QStandardPaths:"))) << warning.toStdString();
    }
}

} // namespace
