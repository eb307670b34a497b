/*
 * These tests pin how SVG icons are loaded, recoloured and drawn, from a QML Image down to the
 * text handed to the renderer. A request id of the form colour/name goes through SvgImageProvider
 * to a pixmap, and single pixels of that pixmap are compared with the expected colour.
 * WSvgRenderer is then tested directly for its load state and file reads, and SvgIcon and
 * DrawUtils for parsing, recolouring and fitting. Tests on the SvgTest fixture run with an
 * application alive, while the FitRectangle and SvgIconScan tests need none. The icons are read
 * from the :/Resources folder, so pixel positions here depend on the shapes in those files.
 */
#include "ToolkitTestSupport.h"

#include "DrawUtils.h"
#include "SvgIcon.h"
#include "SvgImageProvider.h"
#include "WQmlEngine.h"
#include "WSvgRenderer.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace {

const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);
const QColor kBlack(0, 0, 0);

// A position outside the image yields an invalid QColor, whose alpha is 255, so isTransparent does
// not accept a misplaced read as an empty pixel.
QColor pixel(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y);
}

bool isTransparent(const QColor& color)
{
    return color.alpha() == 0;
}

// Converting to ARGB32 gives every caller the same unpremultiplied format, whatever the pixmap
// used. The provider takes the reported size before the requested one, the reverse of the order
// here, and may be given null for it.
QImage request(SvgImageProvider& provider, const QString& id, const QSize& size, QSize* reported = nullptr)
{
    return provider.requestPixmap(id, reported, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

class SvgTest : public ::testing::Test {
protected:
    // Members are constructed in declaration order and destroyed in reverse, so the settings
    // folder exists before the application starts and outlives it. Swapping the two lines would
    // break that.
    SettingsFolder settings;
    std::unique_ptr<TestIWApplication> app = makeApplication<TestIWApplication>();
};

TEST_F(SvgTest, AQmlImageGetsTheIconRecolouredAtItsSourceSize)
{
    // The software scene graph renders without a GPU, so the window can be grabbed headless.
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    WQmlEngine* engine = app->getQmlEngine();
    QQmlComponent component(engine);
    component.setData(QByteArrayLiteral(R"(
        import QtQuick
        Item {
            width: 72; height: 24
            Image { objectName: "square"; x: 0; cache: false; source: "image://svg/#ff0000/flag-bold"; sourceSize: Qt.size(24, 24) }
            Image { objectName: "wide"; x: 24; cache: false; source: "image://svg/#0000ff/flag-bold"; sourceSize: Qt.size(48, 24) }
        })"),
                      QUrl());
    // Uncached images go with their items; Qt's image cache would keep them past the test's end.
    std::unique_ptr<QQuickItem> root(qobject_cast<QQuickItem*>(component.create()));
    // A QML error leaves root null, and the component's error text is then the only clue to the
    // cause, so it is printed before anything dereferences root.
    ASSERT_TRUE(root) << component.errorString().toStdString();
    QQuickWindow window;
    window.resize(72, 24);
    // This sets the visual parent only. Ownership stays with the unique_ptr, which is why the
    // reset at the end really removes the images from the window.
    root->setParentItem(window.contentItem());
    auto* square = root->findChild<QQuickItem*>(QStringLiteral("square"));
    ASSERT_NE(square, nullptr);
    // The number 1 is Image.Ready; the QML enum is read as a plain int through the property
    // system. Width and height follow from sourceSize, since the items set no size of their own.
    EXPECT_EQ(square->property("status").toInt(), 1) << "Ready";
    EXPECT_EQ(square->width(), 24);
    EXPECT_EQ(square->height(), 24);

    window.show();
    const QImage image = window.grabWindow().convertToFormat(QImage::Format_ARGB32);
    ASSERT_EQ(image.size(), QSize(72, 24));
    EXPECT_EQ(pixel(image, 12, 12), kRed) << "the path sets no fill, so it takes the colour";
    EXPECT_EQ(pixel(image, 5, 5), kRed);
    // The window's own background shows through where the icon is transparent.
    const QColor background = pixel(image, 0, 0);
    // The corner pixel serves as the reference for empty areas. If it were red itself, the
    // comparisons below could pass on an image filled with the icon colour.
    EXPECT_NE(background, kRed);
    EXPECT_EQ(pixel(image, 23, 23), background);
    // Column 2 lies left of the path, which starts at 4 in a view box 24 wide, so it stays empty
    // although the icon is drawn at full size.
    EXPECT_EQ(pixel(image, 2, 12), background);
    // A square icon in a 48x24 image is centred: 12 empty columns either side.
    EXPECT_EQ(pixel(image, 24 + 8, 12), background);
    // The 24 wide icon occupies columns 12 to 35 of its 48 wide image. Column 24 is therefore
    // inside the flag, while 8 and 40 fall in the empty strips. The added 24 is the x position of
    // the second image in the window.
    EXPECT_EQ(pixel(image, 24 + 24, 12), kBlue);
    EXPECT_EQ(pixel(image, 24 + 40, 12), background);
    // One more frame without the images lets the scene graph release their textures.
    root.reset();
    window.grabWindow();
}

TEST_F(SvgTest, TheProviderDrawsCentredOnTransparent)
{
    SvgImageProvider provider;
    QSize reported;
    const QImage image = request(provider, QStringLiteral("#ff0000/flag-bold"), QSize(24, 24), &reported);
    EXPECT_EQ(reported, QSize(24, 24));
    ASSERT_EQ(image.size(), QSize(24, 24));
    EXPECT_EQ(pixel(image, 12, 12), kRed);
    // All four corners are read, so an icon drawn off centre or a pixmap filled with a background
    // shows up on at least one side.
    for (const QPoint corner : {QPoint(0, 0), QPoint(23, 0), QPoint(0, 23), QPoint(23, 23)}) {
        EXPECT_TRUE(isTransparent(pixel(image, corner.x(), corner.y()))) << corner.x() << "," << corner.y();
    }
    // A wide view box in a square pixmap: fitted to the width, centred vertically.
    const QImage wide = request(provider, QStringLiteral("#ff0000/wide"), QSize(24, 24));
    // Rows 2 and 21 lie near the top and bottom edges. Both must be empty while row 12 is
    // coloured, which rules out stretching to the full height.
    EXPECT_TRUE(isTransparent(pixel(wide, 12, 2)));
    EXPECT_EQ(pixel(wide, 12, 12), kRed);
    EXPECT_TRUE(isTransparent(pixel(wide, 12, 21)));
}

TEST_F(SvgTest, ColourTextsAsQmlWritesThem)
{
    SvgImageProvider provider;
    struct Case {
        const char* colour;
        QColor expected;
    };
    const Case cases[] = {
        {"#ff0000", kRed},
        {"red", kRed},
        {"#800000ff", QColor(0, 0, 255, 128)}, // alpha first
        {"notacolour", QColor(0, 0, 0, 0)},    // drawn as transparent, as an unknown token is
    };
    for (const Case& c : cases) {
        const QImage image = request(provider, QString::fromUtf8(c.colour) + QStringLiteral("/flag-bold"), QSize(24, 24));
        const QColor centre = pixel(image, 12, 12);
        // A translucent colour may pass through premultiplied storage and be rounded on the way
        // back, hence the tolerance of one step. For #800000ff the expected alpha is 0x80, which
        // is 128.
        EXPECT_NEAR(centre.alpha(), c.expected.alpha(), 1) << c.colour;
        if (c.expected.alpha() > 0) {
            // rgb() leaves the alpha out, so only the colour channels are compared here. A fully
            // transparent pixel keeps no meaningful colour, which is why those cases stop at the
            // alpha check.
            EXPECT_EQ(centre.rgb(), c.expected.rgb()) << c.colour;
        }
    }
}

TEST_F(SvgTest, OwnFillsKeepTheirColour)
{
    SvgImageProvider provider;
    // The left half fills itself blue; the right half has no fill (its root said green).
    const QImage image = request(provider, QStringLiteral("#ff0000/own-fill"), QSize(24, 24));
    EXPECT_EQ(pixel(image, 6, 12), kBlue);
    EXPECT_EQ(pixel(image, 18, 12), kRed) << "the colour asked for replaces the root's own fill";

    // The colour's opacity reaches only the shapes that take the colour.
    const QImage translucent = request(provider, QStringLiteral("#80ff0000/own-fill"), QSize(24, 24));
    // The alpha of 0x80 must not touch the left half: kBlue has alpha 255, so this equality fails
    // if the opacity is applied to the whole drawing instead of to the shapes without a fill.
    EXPECT_EQ(pixel(translucent, 6, 12), kBlue);
    EXPECT_NEAR(pixel(translucent, 18, 12).alpha(), 128, 1);

    // An unreadable colour does not reject the request. It counts as transparent, so the half with
    // its own fill is still drawn and only the half that takes the colour disappears.
    const QImage invalid = request(provider, QStringLiteral("nonsense/own-fill"), QSize(24, 24));
    EXPECT_EQ(pixel(invalid, 6, 12), kBlue);
    EXPECT_TRUE(isTransparent(pixel(invalid, 18, 12)));
}

TEST_F(SvgTest, ATwoElementFileIgnoresTheColour)
{
    SvgImageProvider provider;
    const QImage image = request(provider, QStringLiteral("#ff0000/two-elements"), QSize(24, 24));
    EXPECT_EQ(pixel(image, 6, 12), kBlue);
    EXPECT_EQ(pixel(image, 18, 12), kBlack) << "SVG's default fill, not the colour asked for";

    WSvgRenderer renderer;
    ASSERT_TRUE(renderer.updateIconResource(QStringLiteral("two-elements")));
    EXPECT_FALSE(renderer.isAnimated());
    // Both draw calls must accept a null painter and simply return. There is nothing to compare
    // afterwards; getting past these two lines is the check.
    renderer.draw(nullptr, QRectF(0, 0, 24, 24), kRed, 1.0); // QSvgRenderer would draw through it
    renderer.drawScalingHeight(nullptr, QRectF(0, 0, 24, 24));
    QPixmap pixmap(24, 24);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // The target is 12 by 12 but the pixmap is 24 high, so the reads at row 20 below lie outside
    // the rectangle. They find colour only because the height comes from the view box rather than
    // from the rectangle.
    renderer.drawScalingHeight(&painter, QRectF(0, 0, 12, 12));
    // The painter has to finish before the pixmap is read back, otherwise the image could be taken
    // while painting is still active.
    painter.end();
    // Half the width, the view box's own height: the halves span columns 0-5 and 6-11.
    EXPECT_EQ(pixmap.toImage().pixelColor(3, 20), kBlue);
    EXPECT_EQ(pixmap.toImage().pixelColor(9, 20), kBlack);
    // Column 14 is past the target width of 12, so the rectangle does limit the drawing
    // horizontally.
    EXPECT_TRUE(isTransparent(pixmap.toImage().pixelColor(14, 6)));
}

TEST_F(SvgTest, AHiddenElementDrawsNothing)
{
    SvgImageProvider provider;
    const QImage image = request(provider, QStringLiteral("#ff0000/hidden"), QSize(24, 24));
    ASSERT_EQ(image.size(), QSize(24, 24));
    // Every fourth pixel in each direction is sampled, 36 points in all from 0 to 20, which is
    // enough to catch a visible shape without listing each pixel.
    for (int y = 0; y < 24; y += 4) {
        for (int x = 0; x < 24; x += 4) {
            EXPECT_TRUE(isTransparent(pixel(image, x, y))) << x << "," << y;
        }
    }
    QFile file(WSvgRenderer::resourcePath(QStringLiteral("hidden")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The same file is now parsed without the provider, so drawSVG can be called with a painter
    // whose state the test controls.
    const auto icon = SvgIcon::parse(file.readAll());
    ASSERT_TRUE(icon);
    QPixmap pixmap(8, 8);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    // A value other than the default of 1 is needed here: a drawSVG that reset the opacity to 1
    // instead of restoring it would otherwise go unnoticed.
    painter.setOpacity(0.25);
    DrawUtils::drawSVG(&painter, icon.get(), QRectF(0, 0, 8, 8), kRed, 1.0);
    EXPECT_DOUBLE_EQ(painter.opacity(), 0.25) << "the painter is left as it was";
}

TEST_F(SvgTest, BadIdsAndSizesGiveNullPixmaps)
{
    SvgImageProvider provider;
    // Something drawable is loaded first, so a bad request cannot pass by drawing the last icon.
    ASSERT_FALSE(provider.requestPixmap(QStringLiteral("#ff0000/flag-bold"), nullptr, QSize(8, 8)).isNull());
    struct Case {
        const char* id;
        QSize size;
        std::vector<const char*> warnings;
    };
    const char* kBadId = "Invalid parameter for svg. Expected 'color/svgName'";
    // An id needs exactly one slash with text on both sides; a folder level, a missing slash, an
    // empty id and an empty name all end in the same warning. A missing file and a broken one each
    // give two warnings, the first from loading and the second from drawing without an icon.
    const Case cases[] = {
        {"#ff0000/folder/flag-bold", QSize(24, 24), {kBadId}},
        {"flag-bold", QSize(24, 24), {kBadId}},
        {"", QSize(24, 24), {kBadId}},
        {"#ff0000/", QSize(24, 24), {kBadId}},
        {"#ff0000/flag-bold", QSize(0, 0), {"Request for SVG #ff0000/flag-bold with invalid size 0x0."}},
        {"#ff0000/flag-bold", QSize(24, 0), {"Request for SVG #ff0000/flag-bold with invalid size 24x0."}},
        {"#ff0000/flag-bold", QSize(-1, 24), {"Request for SVG #ff0000/flag-bold with invalid size -1x24."}},
        {"#ff0000/no-such-icon", QSize(24, 24),
         {"Unable to load SVG file: :/Resources/no-such-icon.svg", "SVG node does not exist!"}},
        {"#ff0000/broken", QSize(24, 24), {"Unable to load SVG file: :/Resources/broken.svg", "SVG node does not exist!"}},
    };
    for (const Case& c : cases) {
        // The capture is created anew for each case, so the warnings of an earlier id do not leak
        // into the comparison.
        MessageCapture messages;
        QSize reported(-7, -7);
        EXPECT_TRUE(provider.requestPixmap(QString::fromUtf8(c.id), &reported, c.size).isNull()) << c.id;
        std::vector<QString> expected;
        for (const char* warning : c.warnings) {
            expected.push_back(QString::fromUtf8(warning));
        }
        // The whole list is compared, so an extra warning or a changed order fails as well as a
        // missing one.
        EXPECT_EQ(messages.warnings(), expected) << c.id;
    }
}

TEST_F(SvgTest, AFileIsReadOncePerLoadWhateverTheColour)
{
    // The read count runs 1 for the first load, still 1 after four colours, 2 for the qrc:
    // spelling, still 2 when that path is loaded again, 3 for own-fill and 4 for the return to
    // flag-bold. Only the current icon is kept, so going back to an earlier one costs a read.
    WSvgRenderer renderer;
    ASSERT_TRUE(renderer.updateIconResource(QStringLiteral("flag-bold")));
    for (const QColor& colour : {kRed, kBlue, kRed, QColor(0, 255, 0)}) {
        const QImage image = renderer.renderPixmap(QSize(24, 24), 1.0, colour).toImage();
        EXPECT_EQ(image.pixelColor(12, 12), colour);
    }
    EXPECT_TRUE(renderer.load(QStringLiteral("qrc:/Resources/flag-bold.svg"))) << "read as :/Resources/...";
    EXPECT_EQ(renderer.fileReads(), 2) << "another spelling of the path is another load";
    EXPECT_TRUE(renderer.load(QStringLiteral("qrc:/Resources/flag-bold.svg")));
    ASSERT_TRUE(renderer.updateIconResource(QStringLiteral("own-fill")));
    ASSERT_TRUE(renderer.updateIconResource(QStringLiteral("flag-bold")));
    EXPECT_EQ(renderer.fileReads(), 4) << "alternating icons read each one again";
}

TEST_F(SvgTest, RendererLoadStates)
{
    WSvgRenderer renderer;
    // A new renderer has an empty loaded path, so asking for the empty path matches it and
    // succeeds without a read. Success here therefore does not mean that an icon is present;
    // isLoaded answers that.
    EXPECT_TRUE(renderer.load(QString())) << "the empty path is the empty loaded path";
    EXPECT_FALSE(renderer.isLoaded());
    EXPECT_FALSE(renderer.updateIconResource(QString()));
    EXPECT_EQ(renderer.fileReads(), 0);

    ASSERT_TRUE(renderer.updateIconResource(QStringLiteral("flag-bold")));
    EXPECT_EQ(renderer.getLoadedPath(), QStringLiteral(":/Resources/flag-bold.svg"));
    MessageCapture messages;
    // The failure must not leave flag-bold in place: rendering afterwards gives a null pixmap
    // instead of the previous icon.
    EXPECT_FALSE(renderer.updateIconResource(QStringLiteral("no-such-icon")));
    EXPECT_FALSE(renderer.isLoaded()) << "a failed load empties the renderer";
    EXPECT_TRUE(renderer.renderPixmap(QSize(8, 8), 1.0, kRed).isNull());

    // A null parent is only warned about. The renderer is still created and loaded, but nothing
    // owns it, so the caller has to delete it.
    const WSvgRenderer* orphan = WSvgRenderer::loadIconResource(QStringLiteral("flag-bold"), nullptr);
    EXPECT_TRUE(messages.hasWarning(QStringLiteral("WSvgRenderer::loadIconResource - the parent object should not be null")));
    EXPECT_TRUE(orphan->isLoaded());
    delete orphan;
    QObject owner;
    // The result is dereferenced directly, so loadIconResource has to return an object even for an
    // empty or unknown name; the failure shows in isLoaded. With owner as the parent, the test
    // does not delete these two itself.
    EXPECT_FALSE(WSvgRenderer::loadIconResource(QString(), &owner)->isLoaded());
    EXPECT_FALSE(WSvgRenderer::loadIconResource(QStringLiteral("no-such-icon"), &owner)->isLoaded());
}

TEST_F(SvgTest, PixmapsIconsAndOpacity)
{
    WSvgRenderer renderer(QStringLiteral(":/Resources/flag-bold.svg"));
    // A 12x12 icon centred in a 24x24 pixmap: the path (view box 4..20) covers 8..15.
    const QImage centred = renderer.renderPixmap(QSize(12, 12), QSize(24, 24), 1.0, kRed, Qt::white).toImage();
    EXPECT_EQ(centred.pixelColor(12, 12), kRed);
    // Column 6 is the first column of the icon's own square, 6 to 17, but lies left of the path,
    // so the white background must show there too.
    EXPECT_EQ(centred.pixelColor(6, 12), QColor(Qt::white));

    MessageCapture messages;
    // An icon rectangle of 30 by 30 cannot fit a pixmap of 24 by 24. Only the warning is checked,
    // not what the returned pixmap contains.
    renderer.renderPixmap(QRectF(0, 0, 30, 30), QSize(24, 24), 1.0, kRed, Qt::transparent);
    EXPECT_TRUE(messages.hasWarning(QStringLiteral("Icon size should be less or equal than the pixmap size")));

    QPixmap faint(24, 24);
    faint.fill(Qt::transparent);
    QPainter painter(&faint);
    renderer.draw(&painter, QRectF(0, 0, 24, 24), kRed, 0.5);
    painter.end();
    // Half of 255 is 127.5, so the exact alpha depends on rounding along the way; the tolerance of
    // 2 allows for that.
    EXPECT_NEAR(faint.toImage().pixelColor(12, 12).alpha(), 128, 2);

    // The second name is empty, so no separate picture is given, and the Off and On states must
    // both show the flag.
    const QIcon icon = renderer.renderIcon(QStringLiteral("flag-bold"), QString(), QSize(24, 24), 1.0, kBlue,
                                           QIcon::Normal);
    for (QIcon::State state : {QIcon::Off, QIcon::On}) {
        EXPECT_EQ(icon.pixmap(QSize(24, 24), QIcon::Normal, state).toImage().pixelColor(12, 12), kBlue) << state;
    }
}

TEST(FitRectangle, LargestCentredRectangleOfTheRatio)
{
    struct Case {
        QRectF rect;
        double ratio;
        QRectF expected;
    };
    // For 24 by 24 with ratio 2 the width stays 24, the height becomes 24 / 2 = 12 and the top
    // moves down by (24 - 12) / 2 = 6. For 100 by 50 with ratio 1 the height is the limit: the
    // width becomes 50 and the left edge moves to 25.
    const Case cases[] = {
        {QRectF(0, 0, 100, 50), 1, QRectF(25, 0, 50, 50)},
        {QRectF(0, 0, 50, 100), 1, QRectF(0, 25, 50, 50)},
        {QRectF(10, 10, 48, 24), 2, QRectF(10, 10, 48, 24)},
        {QRectF(0, 0, 24, 24), 2, QRectF(0, 6, 24, 12)},
        {QRectF(0, 0, 0, 10), 1, QRectF(0, 0, 0, 10)},     // empty: left alone rather than NaN
        {QRectF(0, 0, 10, 10), 0, QRectF(0, 0, 10, 10)},   // no ratio
    };
    for (const Case& c : cases) {
        // fitRectangle changes its argument in place, so a copy is passed and the case keeps the
        // input for the failure message.
        QRectF rect = c.rect;
        DrawUtils::fitRectangle(rect, c.ratio);
        EXPECT_EQ(rect, c.expected) << c.rect.width() << "x" << c.rect.height() << " ratio " << c.ratio;
    }
}

TEST(SvgIconScan, CountsTheDrawableElementsOfTheRoot)
{
    struct Case {
        const char* what;
        const char* text;
        int drawables; // -1: not an icon
        bool hidden;
    };
    // Only direct children of the root count, and of those only the ones that draw. A group is one
    // however much it holds, and a hidden element still counts, with isHidden reporting it
    // separately. An empty svg is a valid icon with zero drawables, which differs from text that
    // is rejected.
    const Case cases[] = {
        {"one path among defs, title, desc and metadata",
         R"(<svg xmlns="http://www.w3.org/2000/svg"><title>t</title><desc>d</desc><metadata/><defs><path d="M0 0"/></defs><path d="M0 0"/></svg>)",
         1, false},
        {"a group counts once", R"(<svg xmlns="http://www.w3.org/2000/svg"><g><rect/><rect/></g></svg>)", 1, false},
        {"editor elements of other namespaces are no drawing",
         R"(<svg xmlns="http://www.w3.org/2000/svg" xmlns:sodipodi="urn:x"><sodipodi:namedview/><circle r="1"/></svg>)", 1,
         false},
        {"two shapes", R"(<svg><rect/><circle/></svg>)", 2, false},
        {"nothing", R"(<svg/>)", 0, false},
        {"display attribute", R"(<svg><path display="none" d="M0 0"/></svg>)", 1, true},
        {"not svg", R"(<html/>)", -1, false},
        {"declared UTF-8", R"(<?xml version="1.0" encoding="utf-8"?><svg><path/></svg>)", 1, false},
        {"another encoding", R"(<?xml version="1.0" encoding="ISO-8859-1"?><svg><path/></svg>)", -1, false},
        // Found by the fuzzer: a file the renderer's byte reader takes as another (unknown) encoding.
        {"encoding named twice", R"(<?xml version="1.0" encoding="UTF1.0" encoding="UTF-8"?><svg><path/></svg>)", -1,
         false},
        {"not well-formed", R"(<svg><path></svg>)", -1, false},
    };
    for (const Case& c : cases) {
        const auto icon = SvgIcon::parse(QByteArray(c.text));
        if (c.drawables < 0) {
            // A rejected text gives a null icon, so there is no count or hidden flag left to ask
            // for.
            EXPECT_FALSE(icon) << c.what;
            continue;
        }
        ASSERT_TRUE(icon) << c.what;
        EXPECT_EQ(icon->drawableCount(), c.drawables) << c.what;
        EXPECT_EQ(icon->isHidden(), c.hidden) << c.what;
    }
}

TEST(SvgIconScan, TheColourGoesOnTheRootInPlaceOfItsOwnFill)
{
    // The comment ahead of the root contains text that looks like an svg tag with a fill, so a
    // plain text search for the first svg tag would recolour the wrong place.
    const auto icon = SvgIcon::parse(QByteArray(
        "<?xml version=\"1.0\"?>\n<!-- <svg fill=\"#123456\"> in a comment -->\n"
        "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 2 2\" fill=\"#00ff00\" data-x=\"a &amp; b &lt; c\">"
        "<g fill=\"#0000ff\"><path d=\"M0 0\"/></g><rect style=\"fill:red;fill-opacity:0.5\"/></svg>"));
    ASSERT_TRUE(icon);
    const QString text = QString::fromUtf8(icon->recoloured(QColor(255, 0, 0, 51)));
    EXPECT_TRUE(text.contains(QStringLiteral("<!-- <svg fill=\"#123456\"> in a comment -->"))) << text.toStdString();
    // An alpha of 51 becomes 51 / 255 = 0.2. It is written as a separate fill-opacity because the
    // fill itself carries only red, green and blue.
    EXPECT_TRUE(text.contains(QStringLiteral(" fill=\"#ff0000\" fill-opacity=\"0.2\">"))) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("#00ff00")));
    EXPECT_TRUE(text.contains(QStringLiteral("data-x=\"a &amp; b &lt; c\"")));
    // fill-opacity is inherited in SVG, so the 0.2 on the root would also fade a shape that has
    // its own fill. Writing 1 beside that fill stops this; the rect below names its own opacity
    // and is left untouched.
    EXPECT_TRUE(text.contains(QStringLiteral("<g fill=\"#0000ff\" fill-opacity=\"1\">"))) << "an own fill stays opaque";
    EXPECT_TRUE(text.contains(QStringLiteral("<rect style=\"fill:red;fill-opacity:0.5\"/>"))) << "and keeps its own opacity";
    // The group and the rect make two; the path inside the group is not counted on its own.
    EXPECT_EQ(icon->drawableCount(), 2);
}

} // namespace
