/*
 * Draws the bundle's icons and pictures and judges them by their pixels. Icons go through
 * SvgImageProvider in a chosen colour, while pictures and window icons go through Qt's image
 * readers. Images are brought to one premultiplied pixel format before inkOf counts what was drawn
 * and which colours occur, and the tests compare those counts. A GUI application has to exist
 * while anything is drawn, so the fixture holds one for each test.
 */
#include "BundleTables.h"

#include "SvgImageProvider.h"

#include <QIcon>
#include <QImage>
#include <QImageReader>
#include <QSvgRenderer>

#include <gtest/gtest.h>

namespace {

const QSize kIconSize(48, 48);

// The provider is asked by colour and name joined with a slash, such as "#ff0000/check-bold". The
// final conversion matters because inkOf reads each scan line as 32-bit QRgb values.
QImage render(SvgImageProvider& provider, const QString& colour, const QString& icon)
{
    // Starts as an invalid size, so the check below passes only if the provider fills it in.
    QSize reported;
    const QImage image = provider.requestPixmap(colour + "/" + icon, &reported, kIconSize).toImage();
    EXPECT_EQ(reported, kIconSize);
    return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// Both flags start true and are cleared by the first pixel that breaks them. A blank image
// therefore keeps both, as does a purely black one, so a flag means little without a check on
// solid.
struct Ink {
    int covered = 0; // pixels with any alpha
    int solid = 0;   // fully opaque pixels
    bool onlyRed = true;
    bool onlyBlue = true;
};

// Premultiplied pixels of a pure colour keep the other channels at zero even on antialiased edges.
Ink inkOf(const QImage& image)
{
    Ink ink;
    for (int y = 0; y < image.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            if (qAlpha(p) == 0) {
                continue;
            }
            ++ink.covered;
            ink.solid += qAlpha(p) == 255 ? 1 : 0;
            // Red at half cover is stored as alpha 128, red 128, green 0, blue 0, and still counts
            // as only red.
            ink.onlyRed = ink.onlyRed && qGreen(p) == 0 && qBlue(p) == 0;
            ink.onlyBlue = ink.onlyBlue && qRed(p) == 0 && qGreen(p) == 0;
        }
    }
    return ink;
}

class Icons : public ::testing::Test {
protected:
    // Made before the test body and destroyed after it, so pixmaps and providers local to a test
    // are gone before the application is.
    std::unique_ptr<QGuiApplication> app = makeGuiApplication();
};

TEST_F(Icons, OneElementIconsTakeTheAskedColourAndTheOthersKeepTheirOwn)
{
    MessageCapture capture;
    SvgImageProvider provider;
    int recoloured = 0;
    for (const QString& icon : iconNames()) {
        SCOPED_TRACE(icon.toStdString());
        const QImage red = render(provider, "#ff0000", icon);
        const QImage blue = render(provider, "#0000ff", icon);
        ASSERT_EQ(red.size(), kIconSize);
        const Ink redInk = inkOf(red);
        EXPECT_GT(redInk.solid, 20) << "draws next to nothing";
        // These icons must come out the same whichever colour is asked for, and must show
        // something other than pure red.
        if (ownColourIcons().contains(icon)) {
            EXPECT_EQ(red, blue) << "follows the asked colour";
            EXPECT_FALSE(redInk.onlyRed) << "drawn in the asked colour alone";
            continue;
        }
        ++recoloured;
        EXPECT_TRUE(redInk.onlyRed) << "keeps a colour of its own";
        EXPECT_TRUE(inkOf(blue).onlyBlue) << "keeps a colour of its own";
        EXPECT_EQ(inkOf(blue).covered, redInk.covered) << "changes shape with the colour";
    }
    // 122 icons less the 24 with their own colours (14 names and 10 microphone frames) leave 98. A
    // name listed only among the own-colour icons would upset this count.
    EXPECT_EQ(recoloured, 98);
    EXPECT_THAT(capture.warnings(), ::testing::IsEmpty());
}

TEST_F(Icons, TheMicrophoneAnimationHasTenDistinctFrames)
{
    SvgImageProvider provider;
    std::vector<QImage> frames;
    for (const QString& frame : microphoneFrames()) {
        frames.push_back(render(provider, "#000000", frame));
    }
    // Compares each pair once, 45 comparisons for ten frames, so a repeat is found even between
    // frames that are not neighbours.
    for (size_t a = 0; a < frames.size(); ++a) {
        for (size_t b = a + 1; b < frames.size(); ++b) {
            EXPECT_NE(frames[a], frames[b]) << "frames " << a + 1 << " and " << b + 1;
        }
    }
}

TEST_F(Icons, TheSpinnerTurnsOnItsOwn)
{
    QSvgRenderer spinner(QStringLiteral(":/AnimatedSvgs/Spinner_Corvello_color_darker.svg"));
    ASSERT_TRUE(spinner.isValid());
    EXPECT_TRUE(spinner.animated());
}

TEST_F(Icons, PicturesAndWindowIconsDecodeThroughQtsOwnReaders)
{
    QStringList pictures = otherPictures() + extraPictures();
    for (const QString& stem : deviceStems()) {
        pictures << stem + "@1x.png";
    }
    for (const QString& file : pictures) {
        SCOPED_TRACE(file.toStdString());
        QImageReader reader(":/Resources/" + file);
        EXPECT_EQ(reader.format(), QByteArray("png"));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
        // A picture can decode without error and still be blank; this catches that.
        EXPECT_GT(inkOf(image.convertToFormat(QImage::Format_ARGB32_Premultiplied)).solid, 50);
    }

    struct Ico {
        const char* file;
        std::vector<int> sides;
    };
    // Sides are listed in the order the images are stored in the file, because the loop below uses
    // the same index for both.
    for (const Ico& ico : {Ico{"quenlologo.ico", {16, 32}}, Ico{"quenlologo_128.ico", {128}}}) {
        SCOPED_TRACE(ico.file);
        QImageReader reader(QStringLiteral(":/Resources/") + ico.file);
        EXPECT_EQ(reader.format(), QByteArray("ico"));
        // An additional or missing size stops the test here, before any image is picked by index.
        ASSERT_EQ(reader.imageCount(), int(ico.sides.size()));
        for (size_t i = 0; i < ico.sides.size(); ++i) {
            const int side = ico.sides[i];
            ASSERT_TRUE(reader.jumpToImage(int(i)));
            const QImage image = reader.read();
            ASSERT_FALSE(image.isNull()) << reader.errorString().toStdString();
            EXPECT_EQ(image.size(), QSize(side, side));
            // The threshold grows with the icon: more than 16 of 256 pixels at side 16, more than
            // 128 of 16384 at side 128.
            EXPECT_GT(inkOf(image.convertToFormat(QImage::Format_ARGB32_Premultiplied)).solid, side);
        }
    }
    EXPECT_FALSE(QIcon(":/Resources/quenlologo.ico").isNull());
}

// Each picture against the largest size a page draws it at: shipped at twice that, a 2x display
// shows it without upscaling.
TEST_F(Icons, PicturesAreShippedAtTwiceTheSizePagesDrawThem)
{
    struct Drawn {
        QString file;
        QSize onPage;
    };
    std::vector<Drawn> table = {{"home_page_background.png", {320, 180}},
                                {"report_issue_sent.png", {160, 130}},
                                {"accessory-multiple-avatar.png", {48, 48}},
                                {"accessory-multiple-avatar@1x.png", {48, 48}}};
    for (const QString& stem : deviceStems()) {
        table.push_back({stem + "@1x.png", {230, 230}}); // the home page's accessory cards
    }
    for (const QString& file : extraPictures()) {
        // The avatar picture is already in the table at 48 by 48; the remaining extra pictures are
        // held to the card size, so they need at least 460 by 460 pixels.
        if (!file.startsWith("accessory-multiple-avatar")) {
            table.push_back({file, {230, 230}});
        }
    }
    for (const Drawn& drawn : table) {
        SCOPED_TRACE(drawn.file.toStdString());
        // An unreadable file gives an invalid size of -1 by -1, which fails both checks below.
        const QSize shipped = QImageReader(":/Resources/" + drawn.file).size();
        EXPECT_GE(shipped.width(), 2 * drawn.onPage.width());
        EXPECT_GE(shipped.height(), 2 * drawn.onPage.height());
    }
}

} // namespace
