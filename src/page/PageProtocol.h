// Every name the page script and the program exchange, defined once for the engines and the bridge.
#pragma once

#include "page/PageMessage.h"

#include <QString>
#include <optional>

// A message is a name and text arguments; a call waits for a reply (a list of texts) that goes
// back into the calling context. These are the names; the page scripts (bridge.js, helpers.js and
// each engine's transport.js) use the same words.
namespace PageProtocol {

// A new document asks for its token list; the reply is the list, name and value in turn.
inline constexpr QLatin1String kTokenList{"Tok.Dump"};
// A frame's own load started and ended, as its page script sees it (the engines report the main
// frame's loads themselves).
inline constexpr QLatin1String kFrameLoadStart{"Frame.LoadStart"};
inline constexpr QLatin1String kFrameLoadEnd{"Frame.LoadEnd"};
// A script step ended, well or with its failure; judged by the step they name.
inline constexpr QLatin1String kStepDone{"excmd.stepDone"};
inline constexpr QLatin1String kStepFail{"excmd.stepFail"};
// The page API's calls, for trusted pages only.
inline constexpr QLatin1String kSetGlobalVar{"Ext.SetGlobalVar"};
inline constexpr QLatin1String kSaveToPng{"Ext.SaveToPNG"};
inline constexpr QLatin1String kSaveToPdf{"Ext.SaveToPDF"};
inline constexpr QLatin1String kRunProgram{"Ext.RunProgram"};
inline constexpr QLatin1String kDownloadFile{"Ext.DownloadFile"};
inline constexpr QLatin1String kQuit{"Ext.Quit"};
inline constexpr QLatin1String kShowDevTools{"Ext.ShowDevTools"};
// The helpers' calls, which reply with an error text when refused.
inline constexpr QLatin1String kHelperPrefix{"Tessaro."};
inline constexpr QLatin1String kHelperSaveToPng{"Tessaro.saveToPNG"};
inline constexpr QLatin1String kHelperSaveToPdf{"Tessaro.saveToPDF"};
// Files for the file input the calling document has just handed over: a JSON list of paths.
inline constexpr QLatin1String kHelperUpload{"Tessaro.upload"};

} // namespace PageProtocol

// What a frame's page script reports of its own load (the engines report the main frame's).
enum class FrameLoadReport { Started, Ended };
// The load report a page message is, if it is one.
std::optional<FrameLoadReport> frameLoadReport(const PageMessage& message);
