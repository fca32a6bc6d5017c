// The limits both engines keep, in one place so that they cannot drift apart.
#pragma once

#include <QtGlobal>

namespace EngineRules {

// A proxy's authentication challenges are answered this often per main-frame load, then
// cancelled: rejected credentials sent again and again might lock the account.
inline constexpr int kMaxProxyAnswersPerLoad = 3;
// Pictures larger than this in either direction are refused: they would not fit in memory on a
// small machine, and few programs could show them.
inline constexpr int kMaxPictureSide = 16384;
// A download whose server never answers is not waited for beyond this.
inline constexpr qint64 kDownloadResponseLimitMs = 15000;
// Documents are not reported gone one by one; the idle ones are forgotten beyond this many.
inline constexpr int kMaxDocuments = 1000;

} // namespace EngineRules
