// The step runner: one posted WM_ADVANCE starts one step of the command list.
#include "app/Errors.h"
#include "app/RunLog.h"
#include "script/TemplateTags.h"
#include "ui/core/TForm1.h"

#include <QRandomGenerator>

namespace {
QString NewStepId() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    QString id;
    for (quint32 w : words)
        id += QStringLiteral("%1").arg(w, 8, 16, QLatin1Char('0'));
    return id;
}

QString TrimControls(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && text.at(begin).unicode() <= 32)
        ++begin;
    while (end > begin && text.at(end - 1).unicode() <= 32)
        --end;
    return text.mid(begin, end - begin);
}
} // namespace

void TForm1::Advance() {
    if (FCmdMode == 0 || m_closing) return;
    if (!FBrowserCreated) WriteLog(QStringLiteral("Advance - FBrowserCreated = false"));
    if (FWaiting) return;

    ++FStepIndex;
    m_stepId.clear();
    if (FStepIndex >= static_cast<int>(FSteps.size())) {
        // Keep the index from creeping towards overflow on endless late requests.
        FStepIndex = static_cast<int>(FSteps.size());
        if (FQuitAtEnd == 1) Quit();
        return;
    }

    try {
        WriteLog(QStringLiteral("Advance - IN"));
        const Step& step = FSteps[FStepIndex];
        // The log shows the step as written: expanded text can carry token values.
        const QString written = TrimControls(step.Text);
        const QString text = TrimControls(ExpandTags(step.Text));
        switch (step.Kind) {
        case skUrl:
            WriteLog(QStringLiteral("Advance - URL=") + written);
            FTrust.AddTrustedUrl(text, false);
            FWaiting = true;
            m_stepLoadStarted = false;
            if (m_engine) m_engine->LoadURL(text);
            ArmWaitTimer();
            break;
        case skSleep:
            WriteLog(QStringLiteral("Advance - sleep=") + QString::number(step.SleepMs));
            // A pause of 0 or less ends on the next turn of the event loop.
            RunnerTimer.start(std::max(0, step.SleepMs));
            break;
        case skInclude:
            WriteLog(QStringLiteral("Advance - include=") + written);
            IncludeJSAs(text, written);
            ArmWaitTimer();
            PostMessage(WM_ADVANCE);
            break;
        case skCallJS: {
            WriteLog(QStringLiteral("Advance - CallJS=") + written);
            // Token values go only to a page we trust, checked as the step starts.
            QString origin;
            if (HasTags(step.Text) && !MainFrameTrusted(&origin)) {
                WriteLog(QStringLiteral("Advance - CallJS refused: the page at %1 is not trusted")
                             .arg(origin));
                PostMessage(WM_ADVANCE);
                break;
            }
            FWaiting = true;
            m_stepId = NewStepId();
            CallJS(text, m_stepId);
            ArmWaitTimer();
            break;
        }
        }
        WriteLog(QStringLiteral("Advance - OUT"));
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("Advance - Error ") + ErrorText(e));
    }
}

void TForm1::ArmWaitTimer() {
    if (FTimeout > 0) WaitTimer.start(FTimeout);
}

void TForm1::RunnerTimerTimer() {
    try {
        RunnerTimer.stop();
        PostMessage(WM_ADVANCE);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("RunnerTimerTimer - Error ") + ErrorText(e));
    }
}

void TForm1::WaitTimerTimer() {
    try {
        WaitTimer.stop();
        if (!FWaiting) return;
        // Cleared before the stop, so the loading-state change it causes posts nothing.
        FWaiting = false;
        m_stepId.clear();
        WriteLog(QStringLiteral("WaitTimer: timeout \u2192 StopLoad"));
        if (m_engine) m_engine->StopLoad();
        PostMessage(WM_ADVANCE);
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("WaitTimerTimer - Error ") + ErrorText(e));
    }
}

void TForm1::Chromium1LoadingStateChange(bool isLoading, bool stoppedByProgram) {
    try {
        WriteLog(QStringLiteral("Chromium1LoadingStateChange"));
        if (isLoading) {
            WriteLog(QStringLiteral("Chromium1LoadingStateChange - isLoading"));
            m_stepLoadStarted = true;
            if (FWaiting) {
                WriteLog(QStringLiteral("Chromium1LoadingStateChange - isLoading - Waiting"));
                RunnerTimer.stop();
            }
        } else {
            WriteLog(QStringLiteral("Chromium1LoadingStateChange - not isLoading"));
            // The end of a load the time-out stopped belongs to the step that timed out.
            if (FWaiting && !stoppedByProgram) {
                WriteLog(QStringLiteral("Chromium1LoadingStateChange - not isLoading - Waiting"));
                FWaiting = false;
                m_stepId.clear();
                WaitTimer.stop();
                PostMessage(WM_ADVANCE);
            }
        }
    } catch (const std::exception& e) {
        WriteLog(QStringLiteral("Chromium1LoadingStateChange - Error ") + ErrorText(e));
    }
}

void TForm1::Chromium1RenderProcessTerminated(const QString& reason) {
    // The engine will never finish this load or signal this script: go on instead of hanging.
    WriteLog(QStringLiteral("Advance - Error renderer terminated ") + reason);
    if (FWaiting) {
        FWaiting = false;
        m_stepId.clear();
        WaitTimer.stop();
        PostMessage(WM_ADVANCE);
    }
}
