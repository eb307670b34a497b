#pragma once

#include "FaceloomExport.h"

#include <QColor>
#include <QQuickPaintedItem>

// An end segment of pill-shaped tab bars and split buttons: a box rounded into a half circle on
// one side.
class FACELOOM_EXPORT WQmlHalfPill : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QColor backgroundColor READ backgroundColor WRITE setBackgroundColor NOTIFY backgroundColorChanged)
    Q_PROPERTY(QColor borderColor READ borderColor WRITE setBorderColor NOTIFY borderColorChanged)
    // Written straight into the members: the new values show at the next repaint only.
    Q_PROPERTY(bool borderBottom MEMBER mBorderBottom NOTIFY borderChanged)
    Q_PROPERTY(bool borderLeft MEMBER mBorderLeft NOTIFY borderChanged)
    Q_PROPERTY(bool borderRight MEMBER mBorderRight NOTIFY borderChanged)
    Q_PROPERTY(bool borderTop MEMBER mBorderTop NOTIFY borderChanged)
    Q_PROPERTY(int borderWidth MEMBER mBorderWidth NOTIFY borderChanged)
    Q_PROPERTY(RoundEdge edge MEMBER mEdge NOTIFY edgeChanged)

public:
    enum RoundEdge { Left = 0, Right = 1, None = 2 };
    Q_ENUM(RoundEdge)

    explicit WQmlHalfPill(QQuickItem* parent = nullptr);
    ~WQmlHalfPill() override;

    QColor backgroundColor() const { return mBackgroundColor; }
    QColor borderColor() const { return mBorderColor; }
    // Both repaint on every call, also with the current colour.
    void setBackgroundColor(const QColor& color);
    void setBorderColor(const QColor& color);

    void paint(QPainter* painter) override;

signals:
    void backgroundColorChanged();
    void borderColorChanged();
    void borderChanged();
    void edgeChanged();

private:
    void drawSemiCircle(QPainter* painter, const QSizeF& size) const;
    void drawRect(QPainter* painter, const QSizeF& size) const;
    void drawBorders(QPainter* painter, const QSizeF& size, const QColor& color, int width, bool left, bool top,
                     bool right, bool bottom) const;

    QColor mBackgroundColor = Qt::transparent;
    QColor mBorderColor = Qt::transparent;
    bool mBorderBottom = true;
    bool mBorderLeft = true;
    bool mBorderRight = true;
    bool mBorderTop = true;
    int mBorderWidth = 1;
    RoundEdge mEdge = Left;
};
