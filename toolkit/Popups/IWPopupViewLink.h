#pragma once

#include "FaceloomExport.h"

class WPopupQuickView;

// What a controller in a popup's QML implements to follow its window: the popup finds the
// controller among its loaded items and links itself (WPopupQuickView::setControllerView), so the
// window never needs to know the controller's class.
class FACELOOM_EXPORT IWPopupViewLink {
public:
    virtual ~IWPopupViewLink();

    // Null unlinks. Linking the same view again changes nothing.
    virtual void setPopupQuickView(WPopupQuickView* view) = 0;

protected:
    IWPopupViewLink() = default;
    IWPopupViewLink(const IWPopupViewLink&) = default;
    IWPopupViewLink& operator=(const IWPopupViewLink&) = default;
};
