// Pictures of the page on the Chromium engine: the view, an area or the whole page, drawn at once.
#pragma once

#include "engine/Browser.h"

#include <QJsonObject>
#include <QObject>

class ChromiumPage;

class ChromiumCapture : public QObject {
    Q_OBJECT
public:
    explicit ChromiumCapture(ChromiumPage& page);

    void capture(const CaptureArea& area, std::function<void(const Snapshot&)> done);

private:
    void screenshot(const QJsonObject& clip, bool beyondView,
                    std::function<void(const Snapshot&)> done);

    ChromiumPage& m_page;
};
