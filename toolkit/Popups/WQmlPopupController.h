#pragma once

#include "FaceloomExport.h"
#include "IWPopupViewLink.h"
#include "WQmlBalloon.h"
#include "WQmlController.h"

#include <QPointer>
#include <QString>
#include <QVariant>

class WPopupQuickView;

// The controller of a popup's QML: carries the balloon's arrow settings and the popup's model, and
// moves the arrow when its linked window flips or is pushed back across the arrow's direction.
class FACELOOM_EXPORT WQmlPopupController : public WQmlController, public IWPopupViewLink {
    Q_OBJECT
    Q_PROPERTY(bool takesModelOwnership READ takesModelOwnership WRITE setTakesModelOwnership NOTIFY
                   takesModelOwnershipChanged)
    Q_PROPERTY(int arrowOffset READ arrowOffset WRITE setArrowOffset NOTIFY arrowOffsetChanged)
    Q_PROPERTY(int arrowSize READ arrowSize WRITE setArrowSize NOTIFY arrowSizeChanged)
    Q_PROPERTY(WQmlBalloon::ArrowAlignment arrowAlignment READ arrowAlignment WRITE setArrowAlignment NOTIFY
                   arrowAlignmentChanged)
    Q_PROPERTY(WQmlBalloon::ArrowAnchor arrowAnchor READ arrowAnchor WRITE setArrowAnchor NOTIFY arrowAnchorChanged)
    Q_PROPERTY(QVariant model READ model WRITE setModel NOTIFY modelChanged)
    Q_PROPERTY(QString themeType READ themeType WRITE writeThemeType NOTIFY themeTypeChanged)

public:
    explicit WQmlPopupController(QObject* parent = nullptr);
    // With takesModelOwnership, an object held as the model is deleted later, not at once.
    ~WQmlPopupController() override;

    bool takesModelOwnership() const { return mTakesModelOwnership; }
    int arrowOffset() const { return mArrowOffset; }
    int arrowSize() const { return mArrowSize; }
    WQmlBalloon::ArrowAlignment arrowAlignment() const { return mArrowAlignment; }
    WQmlBalloon::ArrowAnchor arrowAnchor() const { return mArrowAnchor; }
    QVariant model() const { return mModel; }
    QString themeType() const { return mThemeType; }

    void setTakesModelOwnership(bool takes);
    void setArrowOffset(int offset);
    void setArrowSize(int size);
    void setArrowAlignment(WQmlBalloon::ArrowAlignment alignment);
    void setArrowAnchor(WQmlBalloon::ArrowAnchor anchor);
    void setModel(const QVariant& model);
    // Emits on every call, also with the current type, so QML re-reads its theme.
    void setThemeType(const QString& type);

    void setPopupQuickView(WPopupQuickView* view) override;

signals:
    void arrowOffsetChanged();
    void arrowSizeChanged();
    void arrowAlignmentChanged();
    void arrowAnchorChanged();
    void modelChanged();
    void takesModelOwnershipChanged();
    void themeTypeChanged();

private slots:
    void adjustArrowOffset();
    void flipArrow(Qt::ArrowType arrow);

private:
    // QML writes compare first.
    void writeThemeType(const QString& type);

    bool mTakesModelOwnership = false;
    int mArrowOffset = 0;
    int mArrowSize = 0;
    WQmlBalloon::ArrowAlignment mArrowAlignment = WQmlBalloon::ArrowAlignment::CenterAlignment;
    WQmlBalloon::ArrowAnchor mArrowAnchor = WQmlBalloon::ArrowAnchor::Top;
    QVariant mModel;
    QPointer<WPopupQuickView> mPopupView;
    QString mThemeType = QStringLiteral("global");
};
