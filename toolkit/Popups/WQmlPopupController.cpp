/*
 * Stores the arrow, model and theme settings that a popup's QML binds to, and keeps the arrow in
 * step with the linked popup window. Most setters pass through one helper that stores and signals
 * real changes only. The window's signals come back through the same setters: a flip sets the
 * anchor, a sideways shift sets the offset. The offset is worked out from the anchor held at that
 * moment, so it depends on any earlier flip.
 */
#include "WQmlPopupController.h"

#include "WPopupQuickView.h"

IWPopupViewLink::~IWPopupViewLink() = default;

WQmlPopupController::WQmlPopupController(QObject* parent) : WQmlController(parent) {}

WQmlPopupController::~WQmlPopupController()
{
    // The flag counts as it stands at destruction, and for the model held then; a model replaced
    // earlier through setModel is not deleted by this class.
    if (!mTakesModelOwnership) {
        return;
    }
    // The QML may still read the model while it is torn down with the view.
    if (QObject* object = mModel.value<QObject*>()) {
        object->deleteLater();
    }
}

namespace {

template <typename T, typename Signal>
void assignIfChanged(WQmlPopupController* controller, T& member, const T& value, Signal changed)
{
    if (member == value) {
        return;
    }
    // Stored before the signal goes out, so that a slot or binding reading the property gets the
    // new value.
    member = value;
    emit(controller->*changed)();
}

} // namespace

void WQmlPopupController::setTakesModelOwnership(bool takes)
{
    assignIfChanged(this, mTakesModelOwnership, takes, &WQmlPopupController::takesModelOwnershipChanged);
}

void WQmlPopupController::setArrowOffset(int offset)
{
    assignIfChanged(this, mArrowOffset, offset, &WQmlPopupController::arrowOffsetChanged);
}

void WQmlPopupController::setArrowSize(int size)
{
    assignIfChanged(this, mArrowSize, size, &WQmlPopupController::arrowSizeChanged);
}

void WQmlPopupController::setArrowAlignment(WQmlBalloon::ArrowAlignment alignment)
{
    assignIfChanged(this, mArrowAlignment, alignment, &WQmlPopupController::arrowAlignmentChanged);
}

void WQmlPopupController::setArrowAnchor(WQmlBalloon::ArrowAnchor anchor)
{
    assignIfChanged(this, mArrowAnchor, anchor, &WQmlPopupController::arrowAnchorChanged);
}

void WQmlPopupController::setModel(const QVariant& model)
{
    assignIfChanged(this, mModel, model, &WQmlPopupController::modelChanged);
}

void WQmlPopupController::setThemeType(const QString& type)
{
    mThemeType = type;
    emit themeTypeChanged();
}

void WQmlPopupController::writeThemeType(const QString& type)
{
    assignIfChanged(this, mThemeType, type, &WQmlPopupController::themeTypeChanged);
}

void WQmlPopupController::setPopupQuickView(WPopupQuickView* view)
{
    if (mPopupView.data() == view) {
        return;
    }
    if (mPopupView) {
        // Without this the former window would go on moving the arrow.
        disconnect(mPopupView.data(), nullptr, this, nullptr);
    }
    mPopupView = view;
    // Null only unlinks; the arrow settings keep their last values.
    if (view == nullptr) {
        return;
    }
    connect(view, &WPopupQuickView::arrowFlipped, this, &WQmlPopupController::flipArrow);
    connect(view, &WPopupQuickView::arrowOrthogonalChanged, this, &WQmlPopupController::adjustArrowOffset);
}

void WQmlPopupController::flipArrow(Qt::ArrowType arrow)
{
    setArrowAnchor(WQmlBalloon::arrowAnchorFromArrowType(arrow));
}

void WQmlPopupController::adjustArrowOffset()
{
    if (!mPopupView) {
        return;
    }
    // The window works with Qt's arrow types, so the anchor is converted first.
    setArrowOffset(mPopupView->adjustArrowOffset(WQmlBalloon::arrowTypeFromArrowAnchor(mArrowAnchor)));
}
