#pragma once

#include "FaceloomExport.h"
#include "WQuickView.h"

#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <utility>

class QQuickItem;
class QWidget;

// A frameless popup that places itself beside what opened it (the activation rectangle), on the
// side its arrow names, and flips to the opposite side when that one leaves the screen. Listeners
// learn of flips and of moves across the arrow's direction so the balloon's arrow can follow.
class FACELOOM_EXPORT WPopupQuickView : public WQuickView {
    Q_OBJECT

public:
    enum class Alignment { BottomAlignment = 0 };
    Q_ENUM(Alignment)

    explicit WPopupQuickView(QWindow* parent = nullptr);
    WPopupQuickView(WQmlEngine* engine, QWindow* parent, const ViewOptions& options);
    // Gives the activation item its property back (false) and re-activates its window.
    ~WPopupQuickView() override;

    // Each call replaces the previous rectangle and its follow-up connections.
    void showAtRect(const QRectF& rect, Qt::ArrowType arrow);
    void showAtWidget(QWidget* widget, Qt::ArrowType arrow);
    // Moves (does not show) the popup centred under `widget`, kept on the widget's screen.
    void setPositionFromWidget(const QWidget* widget, Alignment alignment);

    QPointF getPointFromRect(const QRectF& rect, Qt::ArrowType arrow) const;
    QPointF getPointFromWidget(QWidget* widget, Qt::ArrowType arrow) const;
    // How far the ideal placement for `arrow` sticks out of the screen across the arrow.
    int adjustArrowOffset(Qt::ArrowType arrow) const;
    QRectF activationRect() const { return mActivationRect; }

    // Sets `property` of `item` to true while this popup lives.
    void setupActivationItem(QQuickItem* item, const QString& property);
    bool hasActivationItem(QQuickItem* item) const;
    // Links a popup controller found in the loaded QML to this window.
    void setControllerView();

signals:
    void arrowFlipped(Qt::ArrowType arrow);
    void arrowOrthogonalChanged();

private slots:
    void showFrom(Qt::ArrowType arrow);

private:
    void setActivationRectAndShow(const QRectF& rect, Qt::ArrowType arrow);
    void setActivationRectAndShow(QWidget* widget, Qt::ArrowType arrow);
    bool shouldFlipArrow(Qt::ArrowType arrow) const;
    static Qt::ArrowType flipArrow(Qt::ArrowType arrow);
    QPointF getPointFromActivationRect(Qt::ArrowType arrow) const;
    // (the available area of the screen at the placement point, the popup placed there)
    std::pair<QRectF, QRectF> getScreenAndPopupViewRects(Qt::ArrowType arrow) const;

    QPointer<QQuickItem> mActivationItem;
    QString mActivationPropertyName;
    QRectF mActivationRect;
};
