// The page actions: pictures, PDFs, programs, downloads and uploads that trusted pages ask for.
#include "actions/PageActions.h"

#include "log/LogValue.h"

#include "actions/OutputPath.h"
#include "actions/ProgramLauncher.h"
#include "common/Errors.h"
#include "common/TextFile.h"
#include "config/UploadPath.h"
#include "image/PngWriter.h"
#include "log/Log.h"
#include "trust/RefusalLog.h"
#include "trust/TrustPolicy.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTimer>

namespace {
// A server's suggested name goes into one log line; it cannot make it long.
constexpr qsizetype kMaxNameInLog = 500;
// A failed step's picture may hold up the next step this long at most: a view stuck in a page's
// endless script, say, draws no frame.
constexpr int kFailurePictureLimitMs = 5000;
} // namespace

// The browser, trust policy, refusal log and log are kept as references, so they must outlive this
// object. Prints and downloads report their end through the two signals connected here, not
// through a callback: savePdf, downloadFile and downloadTarget record what is waiting under the
// target path, and the slots look it up by that same path.
PageActions::PageActions(const RunFolder& folder, Browser& browser, const TrustPolicy& trust,
                         RefusalLog& refusals, Log& log, QObject* parent)
    : QObject(parent), m_folder(folder), m_browser(browser), m_trust(trust), m_refusals(refusals),
      m_log(log) {
    connect(&browser, &Browser::pdfFinished, this, &PageActions::onPdfFinished);
    connect(&browser, &Browser::downloadFinished, this, &PageActions::onDownloadFinished);
}

// The log line gets the reason through logValue, the signal gets it unchanged. This does not call
// an action's done callback; callers that have one must do so themselves.
void PageActions::fail(int step, const QString& name, const QString& path, const QString& reason) {
    m_log.write(QStringLiteral("%1 - failed %2: %3").arg(name, path, logValue(reason)));
    emit actionFinished(step, name, path, false, reason);
}

namespace {
// The step that asked: the oldest one waiting for this path.
int takeStep(QMultiHash<QString, int>& steps, const QString& path) {
    // QMultiHash lists the values of a key from the most recently inserted to the oldest, so the
    // last one is the step that has waited longest. A path nobody waits for gives step 0.
    const QList<int> waiting = steps.values(path); // newest first
    if (waiting.isEmpty()) return 0;
    const int step = waiting.last();
    steps.remove(path);
    // remove dropped all steps of this path, so the others go back in, oldest first, to keep their
    // order. With steps 3, 5 and 7 waiting the list is 7, 5, 3: 3 is returned, then 5 and 7 are
    // inserted again, and the next call finds 5.
    for (qsizetype i = waiting.size() - 2; i >= 0; --i)
        steps.insert(path, waiting[i]);
    return step;
}
} // namespace

void PageActions::savePng(const QString& path, const CaptureArea& area, ActionDone done) {
    const QString action = QStringLiteral("SaveToPNG");
    // Read now and carried along, because the picture may arrive when another step is already
    // running.
    const int step = runningStep();
    // done is captured by reference, which holds only because this lambda is used before savePng
    // returns. The capture callback below outlives the call and takes its own copy.
    const auto failed = [this, action, step, &done](const QString& target, const QString& why) {
        fail(step, action, target, why);
        if (done) done(false, why);
    };
    QString target;
    try {
        target = completeOutputPath(path, m_folder.root(), QStringLiteral("output.png"),
                                    QStringLiteral(".png"));
    } catch (const std::exception& e) {
        failed(path, errorText(e));
        return;
    }
    if (!m_browser.isCreated()) {
        failed(target, QStringLiteral("there is no browser"));
        return;
    }
    // The callback may come after this object is gone; the QPointer is null by then, so the log
    // and the signal are skipped, but done is still called and the caller is not left waiting.
    QPointer<PageActions> self(this);
    capturePng(target, area, [self, action, step, target, done](const QString& why) {
        if (self && why.isEmpty()) emit self->actionFinished(step, action, target, true, QString());
        if (self && !why.isEmpty()) self->fail(step, action, target, why);
        if (done) done(why.isEmpty(), why.isEmpty() ? target : why);
    });
}

// Takes a picture and stores it at target, then calls done with an empty text for success or with
// the reason for failure. The folder of target must already exist: both callers see to that first.
// cancelled may be null, as it is for savePng; when it is set to true before the picture arrives,
// nothing is written and done is not called, since whoever set it has already answered.
void PageActions::capturePng(const QString& target, const CaptureArea& area,
                             std::function<void(const QString& failure)> done,
                             std::shared_ptr<bool> cancelled) {
    QPointer<PageActions> self(this);
    m_browser.capture(area, [self, target, done, cancelled](const Snapshot& shot) {
        if (cancelled && *cancelled) return;
        QString why;
        if (!self) {
            why = QStringLiteral("the program is closing");
        } else if (shot.width <= 0 || shot.height <= 0) {
            why = shot.failure.isEmpty() ? QStringLiteral("the view is empty") : shot.failure;
        } else {
            // Errors in writing are turned into a reason here, so that they reach done and do not
            // pass as exceptions into the browser code that runs this callback.
            try {
                // An engine that encodes the picture itself hands over the file's bytes.
                if (!shot.png.isEmpty())
                    writeFileAtomically(target, shot.png);
                else
                    writePng(target, reinterpret_cast<const uchar*>(shot.pixels.constData()),
                             shot.width, shot.height, shot.bytesPerLine);
            } catch (const std::exception& e) {
                why = errorText(e);
            }
        }
        done(why);
    });
}

void PageActions::saveFailurePicture(int step, FailurePictureDone done) {
    const QString relative = failurePicturePath(step);
    const QString target = m_folder.root() + relative;
    // Whichever comes first, the picture or the time limit, settles it; a late picture is not
    // written.
    auto settled = std::make_shared<bool>(false);
    QPointer<PageActions> self(this);
    // Every outcome goes through here, and the first call wins. The flag is shared with the timer
    // and with capturePng, so a timeout also stops a later picture from being written. On success
    // done gets the path relative to the run folder and an empty reason, on failure an empty path
    // and the reason.
    const auto finish = [self, settled, relative, target, done](const QString& why) {
        if (*settled) return;
        *settled = true;
        if (self && !why.isEmpty())
            self->m_log.write(
                QStringLiteral("CaptureOnFailure - failed %1: %2").arg(target, logValue(why)));
        done(why.isEmpty() ? relative : QString(), why);
    };
    if (!m_browser.isCreated()) return finish(QStringLiteral("there is no browser"));
    const QString folder = QFileInfo(target).absolutePath();
    if (!QDir().mkpath(folder)) return finish(QStringLiteral("cannot create folder ") + folder);
    // The timer is not stopped when the picture comes first; its call then finds the flag set and
    // does nothing. With this as its context it does not fire once the object is destroyed.
    QTimer::singleShot(kFailurePictureLimitMs, this, [finish] {
        finish(
            QStringLiteral("the view did not draw within %1 s").arg(kFailurePictureLimitMs / 1000));
    });
    capturePng(target, CaptureArea{}, finish, settled);
}

void PageActions::savePdf(const QString& path, const PdfOptions& options, ActionDone done) {
    const QString action = QStringLiteral("SaveToPDF");
    const int step = runningStep();
    // Starts as the page's own path, so that a failure in completing it still has a path to
    // report.
    QString target = path;
    QString why;
    try {
        target = completeOutputPath(path, m_folder.root(), QStringLiteral("output.pdf"),
                                    QStringLiteral(".pdf"));
        why = m_browser.isCreated() ? m_browser.pdfOptionsUnsupported(options)
                                    : QStringLiteral("there is no browser");
    } catch (const std::exception& e) {
        why = errorText(e);
    }
    if (!why.isEmpty()) {
        fail(step, action, target, why);
        if (done) done(false, why);
        return;
    }
    // Recorded before the print starts, so the entry is there however soon pdfFinished arrives.
    // Each path has a list because the same file may be printed again before the first print has
    // ended. done is moved away here and must not be used afterwards.
    m_pendingPdfs[target].append({step, std::move(done)});
    m_browser.printToPdf(target, options);
}

void PageActions::onPdfFinished(const QString& path, bool ok) {
    // The oldest print of this path is the one that finished.
    PendingWrite pending;
    // An entry is erased with its last waiting print, so a list that is found is never empty and
    // takeFirst is valid. For a path without an entry, pending keeps its defaults: the result is
    // logged and signalled, and no callback is called.
    auto it = m_pendingPdfs.find(path);
    if (it != m_pendingPdfs.end()) {
        pending = it->takeFirst();
        if (it->isEmpty()) m_pendingPdfs.erase(it);
    }
    const QString why = ok ? QString() : QStringLiteral("the engine could not write it");
    if (ok) {
        m_log.write(QStringLiteral("SaveToPDF - written ") + path);
        emit actionFinished(pending.step, QStringLiteral("SaveToPDF"), path, true, QString());
    } else {
        fail(pending.step, QStringLiteral("SaveToPDF"), path, why);
    }
    if (pending.done) pending.done(ok, ok ? path : why);
}

// All paths are checked before the browser gets any of them, so one refused file refuses the whole
// upload. done is called without a test on every way out and must therefore be callable, unlike in
// savePng and savePdf, where it may be empty. Results go to the log and to done; no actionFinished
// is emitted.
void PageActions::upload(const QString& documentId, const QStringList& paths, ActionDone done) {
    QStringList files;
    for (const QString& path : paths) {
        const UploadFile file = uploadFile(path, m_folder.root());
        if (!file.refusal.isEmpty()) {
            // The path is text from the page, so both the log line and the answer get at most its
            // first 500 characters.
            const QString shown = path.left(kMaxNameInLog);
            m_log.write(QStringLiteral("Upload - refused %1: %2").arg(shown, file.refusal));
            done(false, QStringLiteral("%1: %2").arg(shown, file.refusal));
            return;
        }
        files << file.path;
    }
    if (!m_browser.isCreated()) {
        done(false, QStringLiteral("there is no browser"));
        return;
    }
    QPointer<PageActions> self(this);
    // On success the page's answer holds the files separated by newlines, while the log line
    // separates them with commas.
    m_browser.setInputFiles(documentId, files, [self, files, done](const QString& failure) {
        if (self && failure.isEmpty())
            self->m_log.write(QStringLiteral("Upload - ") + files.join(QLatin1String(", ")));
        if (self && !failure.isEmpty())
            self->m_log.write(QStringLiteral("Upload - failed %1: %2")
                                  .arg(files.join(QLatin1String(", ")), logValue(failure)));
        done(failure.isEmpty(), failure.isEmpty() ? files.join(u'\n') : failure);
    });
}

bool PageActions::runProgram(const QString& exename, const QString& arg) {
    const QString action = QStringLiteral("RunProgram");
    // A text in m_programsRefused turns off every launch and serves as the reason given; only when
    // it is empty does the call go on to launchProgram.
    if (!m_programsRefused.isEmpty()) {
        fail(runningStep(), action, exename, m_programsRefused);
        return false;
    }
    const ProgramLaunch launch =
        launchProgram(exename, arg, m_folder.root(), QString::fromLocal8Bit(qgetenv("PATH")));
    // A launch that failed before a program was determined has none to name, so the name the page
    // gave is reported instead.
    const QString program = launch.program.isEmpty() ? exename : launch.program;
    if (!launch.error.isEmpty()) {
        fail(runningStep(), action, program, launch.error);
        return false;
    }
    // The arguments stay out of the log: they may carry token values.
    m_log.write(QStringLiteral("RunProgram ") + launch.program);
    emit actionFinished(runningStep(), action, launch.program, true, QString());
    return true;
}

// Only starts the download. A failure found here is reported at once, while the result of a
// started download comes later through onDownloadFinished.
void PageActions::downloadFile(const QString& url, const QString& path) {
    const QString action = QStringLiteral("DownloadFile");
    const int step = runningStep();
    const auto failed = [&](const QString& reason) {
        m_log.write(QStringLiteral("DownloadFile - failed %1 (%2)").arg(path, logValue(reason)));
        emit actionFinished(step, action, path, false, reason);
    };
    try {
        const std::optional<QString> target = completeDownloadPath(path, m_folder.root());
        // An empty path or one that ends in a separator, such as "out/", ends the call without a
        // log line or a signal. A path like "out/.." names no file either, but is reported as a
        // failure.
        if (!target) {
            // "." and ".." would make the download's own name the target's folder.
            if (!path.isEmpty() && !path.endsWith(u'/') && !path.endsWith(u'\\'))
                failed(QStringLiteral("not a file name"));
            return;
        }
        if (!m_browser.isCreated()) {
            failed(QStringLiteral("there is no browser"));
            return;
        }
        // Stored under the completed path, not the page's text, because that is the path handed to
        // the browser. It goes in before the download starts, so that even an immediate end finds
        // its step.
        m_downloadSteps.insert(*target, step);
        m_browser.download(url, *target);
    } catch (const std::exception& e) {
        failed(errorText(e));
    }
}

void PageActions::showDevTools() {
    m_log.write(QStringLiteral("ShowDevTools"));
    if (m_browser.isCreated()) m_browser.showDevTools();
}

// Answers where a download is to be stored; an empty result means that it was given no place,
// either because the initiator is not trusted or because no path could be made. Requested
// downloads return early since downloadFile has already recorded their step.
QString PageActions::downloadTarget(const DownloadInfo& download) {
    m_log.write(QStringLiteral("Chromium1BeforeDownload"));
    // A DownloadFile call of a trusted page chose this path.
    if (!download.requestedPath.isEmpty()) return download.requestedPath;
    // A download nobody asked for: never from an untrusted frame, never out of out/ and never
    // over an existing file, whatever name the server suggests.
    if (!download.initiator.isEmpty() && !m_trust.isTrusted(download.initiator)) {
        m_refusals.refused(download.initiator, QStringLiteral("Download"));
        return QString();
    }
    try {
        const QString path = unrequestedDownloadPath(
            download.suggestedName, m_folder.root(), [this](const QString& p) {
                // exists() follows links and is false for a link whose target is missing, hence
                // the extra isSymLink test. The set covers names already given to downloads whose
                // file is not there yet: two downloads of "a.pdf" at the same time get "a.pdf" and
                // "a (2).pdf".
                const QFileInfo info(p);
                return info.exists() || info.isSymLink() || m_unrequestedTargets.contains(p);
            });
        // The name stays reserved until onDownloadFinished removes it.
        m_unrequestedTargets.insert(path);
        m_downloadSteps.insert(path, runningStep());
        return path;
    } catch (const std::exception& e) {
        m_log.write(QStringLiteral("DownloadFile - failed %1 (%2)")
                        .arg(logValue(download.suggestedName.left(kMaxNameInLog)), errorText(e)));
        return QString();
    }
}

// Ends both requested and unrequested downloads; for a requested one the removal from the set
// normally finds nothing. path must be the same text that downloadFile or downloadTarget stored,
// otherwise the name stays reserved and the result is reported for step 0. An empty reason is
// replaced so that a failure always carries some text.
void PageActions::onDownloadFinished(const QString& path, bool ok, const QString& reason) {
    m_unrequestedTargets.remove(path);
    const int step = takeStep(m_downloadSteps, path);
    const QString why = reason.isEmpty() ? QStringLiteral("unknown reason") : reason;
    if (ok)
        m_log.write(QStringLiteral("DownloadFile - written ") + path);
    else
        m_log.write(QStringLiteral("DownloadFile - failed %1 (%2)").arg(path, logValue(why)));
    emit actionFinished(step, QStringLiteral("DownloadFile"), path, ok, ok ? QString() : why);
}
