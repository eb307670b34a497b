/*
 * Loads the compiled translation catalogues from the resource tree and checks their language,
 * their content and what they translate. Some tests ask a QTranslator directly; one installs each
 * catalogue in a QCoreApplication and translates through that, as a running program would. All of
 * them share the process-wide resource tree, so the test that unregisters it has to register it
 * again before it ends.
 */
#include "BundleTables.h"
#include "Skinvault.h"

#include <QCoreApplication>
#include <QFile>
#include <QTranslator>

#include <gtest/gtest.h>

namespace {

// The program's own texts are marked in this context, so the catalogues carry them under it.
const char* const kContext = "QObject";

TEST(Catalogues, TheEnglishCatalogueIsValidAndHoldsNoMessages)
{
    QTranslator english;
    ASSERT_TRUE(english.load(cataloguePath("en-US")));
    EXPECT_TRUE(english.isEmpty());
    EXPECT_EQ(english.language(), QStringLiteral("en_US"));
    // A null result means "no translation here", which lets the lookup fall back to the source
    // text.
    EXPECT_TRUE(english.translate(kContext, "Cancel").isNull());
}

TEST(Catalogues, EveryCatalogueLoadsUnderItsOwnLanguage)
{
    for (const QString& tag : languageTags()) {
        SCOPED_TRACE(tag.toStdString());
        QTranslator translator;
        ASSERT_TRUE(translator.load(cataloguePath(tag)));
        // File names use a hyphen and catalogues an underscore: "de-DE" must report "de_DE".
        EXPECT_EQ(translator.language(), QString(tag).replace('-', '_'));
        EXPECT_EQ(translator.isEmpty(), tag == "en-US");
    }
}

TEST(Catalogues, InstalledCatalogueTranslatesAndLeavesTheRestInEnglish)
{
    struct Case {
        const char* tag;
        const char* source;
        const char* expected;
    };
    const Case cases[] = {
        {"de-DE", "Cancel", "Abbrechen"},
        {"de-DE", "Accessories", "Zubehör"},
        {"de-DE", "Update completed!", "Aktualisierung abgeschlossen!"},
        {"he-IL", "Cancel", "ביטול"},
        {"he-IL", "Accessories", "אביזרים"},
        {"en-GB", "Customize headset", "Customise headset"},
        // Untranslated texts show in English.
        {"de-DE", "Firmware is up to date", "Firmware is up to date"},
        {"he-IL", "Sidetone", "Sidetone"},
        {"en-US", "Cancel", "Cancel"},
    };
    // QCoreApplication keeps a reference to argc and uses argv, so both must outlive app.
    int argc = 1;
    char name[] = "Skinvault_tests";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + ": " + c.source);
        QTranslator translator;
        ASSERT_TRUE(translator.load(cataloguePath(c.tag)));
        // Qt declines to install a catalogue without messages; it would change nothing.
        const bool installed = QCoreApplication::installTranslator(&translator);
        EXPECT_EQ(installed, !translator.isEmpty());
        EXPECT_EQ(QCoreApplication::translate(kContext, c.source).toStdString(), c.expected);
        QCoreApplication::removeTranslator(&translator);
    }
}

TEST(Catalogues, ALoadedCatalogueKeepsTranslatingAfterTheTreeIsUnregistered)
{
    QTranslator german;
    ASSERT_TRUE(german.load(cataloguePath("de-DE")));
    // Nothing between unloading and loading may leave the test early, or later tests would run
    // without the tree. Results are therefore stored first and checked after loadResources.
    unloadResources();
    const QString translated = german.translate(kContext, "Close");
    // Shows that the tree was really gone while the text was translated.
    const bool stillThere = QFile::exists(cataloguePath("de-DE"));
    loadResources();
    EXPECT_FALSE(stillThere);
    EXPECT_EQ(translated, QStringLiteral("Schließen"));
}

} // namespace
