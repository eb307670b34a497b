#include "BundleTables.h"
#include "Skinvault.h"
#include "testing/TestPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QResource>

#include <gtest/gtest.h>

namespace {

QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

QStringList filesIn(const QString& folder)
{
    return sorted(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name));
}

// Each path by name, so a missing or misnamed file is reported as itself.
void expectEveryPathResolves(const QString& folder, const QStringList& names)
{
    for (const QString& name : names) {
        const QString path = folder + name;
        QFile file(path);
        EXPECT_TRUE(file.exists()) << path.toStdString() << " does not resolve";
        EXPECT_GT(QFileInfo(path).size(), 0) << path.toStdString() << " is empty";
    }
}

// The library registers its tree when it is loaded: nothing here calls loadResources, and no
// application object exists yet.
TEST(BundleTree, EveryPublishedPathResolvesBeforeAnyApplicationObject)
{
    ASSERT_EQ(QCoreApplication::instance(), nullptr);

    QStringList catalogues;
    for (const QString& tag : languageTags()) {
        catalogues << QFileInfo(cataloguePath(tag)).fileName();
    }
    expectEveryPathResolves(":/languages/", catalogues);
    expectEveryPathResolves(":/Themes/", themeFiles());
    expectEveryPathResolves(":/Resources/", resourceFiles());
    expectEveryPathResolves(":/AnimatedSvgs/", {"Spinner_Corvello_color_darker.svg"});
}

TEST(BundleTree, EachFolderHoldsExactlyThePublishedFiles)
{
    ASSERT_EQ(languageTags().size(), 31);
    ASSERT_EQ(iconNames().size(), 122);
    ASSERT_EQ(deviceStems().size(), 26);

    const QStringList resources = resourceFiles();
    ASSERT_EQ(resources.size(), 158);
    EXPECT_EQ(filesIn(":/Resources"), sorted(resources));
    EXPECT_EQ(filesIn(":/Themes"), sorted(themeFiles()));
    EXPECT_EQ(filesIn(":/AnimatedSvgs"), QStringList{"Spinner_Corvello_color_darker.svg"});

    QStringList catalogues;
    for (const QString& tag : languageTags()) {
        catalogues << QFileInfo(cataloguePath(tag)).fileName();
    }
    EXPECT_EQ(filesIn(":/languages"), sorted(catalogues));
}

TEST(BundleTree, TheSplashClipIsStoredUncompressedAndByteForByte)
{
    QResource clip(":/Resources/splash.mp4");
    ASSERT_TRUE(clip.isValid());
    EXPECT_EQ(clip.compressionAlgorithm(), QResource::NoCompression);

    QFile source(QString::fromUtf8(testing_support::testPath("SKINVAULT_SOURCE_DIR")) + QStringLiteral("/Resources/splash.mp4"));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    const QByteArray expected = source.readAll();
    EXPECT_EQ(clip.size(), expected.size());
    EXPECT_EQ(clip.uncompressedData(), expected);
    // An ISO media file: its first box is the file type.
    EXPECT_EQ(expected.mid(4, 4), QByteArray("ftyp"));

    // The reading above would also say "uncompressed" of a tree that never compresses: the large,
    // repetitive theme file shows that this one does.
    EXPECT_NE(QResource(":/Themes/kantel_default.json").compressionAlgorithm(), QResource::NoCompression);
}

} // namespace
