// Page messages read as what they report: a frame's own load.
#include "page/PageProtocol.h"

std::optional<FrameLoadReport> frameLoadReport(const PageMessage& message) {
    if (message.name == PageProtocol::kFrameLoadStart) return FrameLoadReport::Started;
    if (message.name == PageProtocol::kFrameLoadEnd) return FrameLoadReport::Ended;
    return std::nullopt;
}
