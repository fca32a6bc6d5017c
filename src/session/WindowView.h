// What the session needs of the window: the address, the status, closing.
#pragma once

#include <QRect>

// What a run needs of its window; the widgets implement it.
class WindowView {
public:
    virtual ~WindowView() = default;
    virtual void setOuterSize(int width, int height) = 0;
    virtual void moveOuterTo(int left, int top) = 0;
    virtual void centreOnScreen() = 0;
    // Whether the window is on a real screen, so its position means something.
    virtual bool hasScreenPosition() const = 0;
    // Outer geometry: screen position and outer size.
    virtual QRect outerGeometry() const = 0;
    // Closes the window later, through the normal close handling.
    virtual void postClose() = 0;
    // Shows which step of how many runs ("step 12 of 48"); 0 steps: none.
    virtual void showStep(int number, int total) = 0;
};
