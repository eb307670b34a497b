#pragma once

#include "FaceloomExport.h"

#include <QColor>
#include <QPoint>
#include <QQuickPaintedItem>
#include <QSize>

// The balloon that popups, menus and tooltips draw behind their content: a rounded box with an
// arrow on one side pointing back at what opened it.
class FACELOOM_EXPORT WQmlBalloon : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(ArrowAlignment arrowAlignment READ arrowAlignment WRITE setArrowAlignment NOTIFY arrowAlignmentChanged)
    Q_PROPERTY(ArrowAnchor arrowAnchor READ arrowAnchor WRITE setArrowAnchor NOTIFY arrowAnchorChanged)
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor NOTIFY backgroundColorChanged)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY borderColorChanged)
    Q_PROPERTY(int arrowOffset READ arrowOffset WRITE setArrowOffset NOTIFY arrowOffsetChanged)
    // Written straight into the member: the new value shows at the next repaint only.
    Q_PROPERTY(int arrowSize MEMBER mArrowSize NOTIFY arrowSizeChanged)
    Q_PROPERTY(int radius MEMBER mRadius NOTIFY radiusChanged)
    Q_PROPERTY(int borderWidth MEMBER mBorderWidth NOTIFY borderWidthChanged)

public:
    enum class ArrowAnchor { None = 0, Top = 1, Bottom = 2, Left = 3, Right = 4 };
    Q_ENUM(ArrowAnchor)
    // Left/Right serve the anchors Top and Bottom, Top/Bottom the anchors Left and Right.
    enum class ArrowAlignment {
        LeftAlignment = 0,
        CenterAlignment = 1,
        RightAlignment = 2,
        TopAlignment = 3,
        BottomAlignment = 4
    };
    Q_ENUM(ArrowAlignment)

    explicit WQmlBalloon(QQuickItem* parent = nullptr);
    ~WQmlBalloon() override;

    ArrowAlignment arrowAlignment() const { return mArrowAlignment; }
    ArrowAnchor arrowAnchor() const { return mArrowAnchor; }
    int arrowOffset() const { return mArrowOffset; }
    int arrowSize() const { return mArrowSize; }
    QColor backgroundColor() const { return mBackgroundColor; }
    QColor borderColor() const { return mBorderColor; }
    int borderWidth() const { return mBorderWidth; }

    void setArrowAlignment(ArrowAlignment alignment);
    void setArrowAnchor(ArrowAnchor anchor);
    void setArrowOffset(int offset);
    void setArrowSize(int size);
    void setBackgroundColor(const QColor& color);
    void setBorderColor(const QColor& color);
    void setBorderWidth(int width);

    void paint(QPainter* painter) override;

    static ArrowAnchor arrowAnchorFromArrowType(Qt::ArrowType arrow);
    static Qt::ArrowType arrowTypeFromArrowAnchor(ArrowAnchor anchor);
    static ArrowAnchor flipAnchor(ArrowAnchor anchor);
    // The global top-left for a balloon of `size` whose arrow points at `item`; (0, 0) without one.
    static QPoint calcArrowPos(const QQuickItem* item, const QSize& size, ArrowAnchor anchor,
                               ArrowAlignment alignment, int arrowOffset, int arrowSize);

signals:
    void arrowOffsetChanged();
    void arrowAlignmentChanged();
    void arrowAnchorChanged();
    void arrowSizeChanged();
    void backgroundColorChanged();
    void borderColorChanged();
    void borderWidthChanged();
    void radiusChanged();

private:
    static int getGlobalXCenter(ArrowAlignment alignment, ArrowAnchor anchor, const QRect& item, int arrowOffset,
                                int arrowSize, int width);
    static int getGlobalYCenter(ArrowAlignment alignment, ArrowAnchor anchor, const QRect& item, int arrowOffset,
                                int arrowSize, int height);
    double getXCenter(const QSizeF& size) const;
    double getYCenter(const QSizeF& size) const;
    // Keeps the arrow clear of the rounded corners; the lower bound wins when the bounds cross.
    double clampedCentre(double centre, double length) const;

    ArrowAlignment mArrowAlignment = ArrowAlignment::CenterAlignment;
    ArrowAnchor mArrowAnchor = ArrowAnchor::Top;
    QColor mBackgroundColor = Qt::transparent;
    QColor mBorderColor = Qt::transparent;
    int mArrowOffset = 0;
    int mArrowSize = 10;
    int mRadius = 0;
    int mBorderWidth = 1;
};
