#pragma once

#include <QRect>
#include <QString>

// What the main window's logic needs of the visible window; the widgets implement it.
class IWindowView {
public:
    virtual ~IWindowView() = default;
    virtual void SetStatusText(const QString& text) = 0;
    virtual void SetOuterSize(int width, int height) = 0;
    virtual void MoveOuterTo(int left, int top) = 0;
    virtual void CentreOnScreen() = 0;
    // Whether the window is on a real screen, so its position means something.
    virtual bool HasScreenPosition() const = 0;
    // Outer geometry: screen position and outer size.
    virtual QRect OuterGeometry() const = 0;
    // Closes the window later, through the normal close handling.
    virtual void PostClose() = 0;
};
