// The Chromium engine's page, live in the window's browser area: its pictures, a person's input.
#include "ui/LivePageView.h"

#include "common/PageText.h"
#include "engine/chromium/CdpConnection.h"
#include "engine/chromium/ChromiumBrowser.h"
#include "engine/chromium/ChromiumScreencast.h"
#include "engine/chromium/LivePageHelpers.h"

#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QStyleHints>
#include <QToolTip>
#include <QWheelEvent>

namespace {
// A resize is followed by the page at once, by the screencast once it has settled: restarting
// it for every step of a drag would show nothing while the drag goes on.
constexpr int kResizeSettleMs = 100;

KeyInput keyInput(const QKeyEvent* event) {
    KeyInput input;
    input.key = event->key();
    input.modifiers = event->modifiers();
    input.text = event->text();
    input.autoRepeat = event->isAutoRepeat();
    input.keypad = event->modifiers() & Qt::KeypadModifier;
    return input;
}

QString dialogTitle(PageDialog::Kind kind) {
    switch (kind) {
    case PageDialog::Confirm:
        return QObject::tr("Confirm");
    case PageDialog::Prompt:
        return QObject::tr("Prompt");
    case PageDialog::BeforeUnload:
        return QObject::tr("Leave page?");
    default:
        return QObject::tr("Alert");
    }
}

// What gives the keys back to the widget of window that has them now (the page, or the address
// bar), for when a dialog or menu of the page's closes. A window manager may do so or not, and
// without one nothing does: the window's own keys (Ctrl+L, F5) would do nothing until a click,
// while keys still reach the page.
std::function<void()> focusGiver(QWidget* window) {
    const QPointer<QWidget> top(window);
    const QPointer<QWidget> focus(window->focusWidget());
    return [top, focus] {
        if (!top || !top->isVisible()) return;
        top->activateWindow();
        if (focus && focus->window() == top) focus->setFocus(Qt::ActiveWindowFocusReason);
    };
}

// The page's dialog in a box of the window's, answered when the person closes it; the page
// waits, the program does not.
void presentDialog(QWidget* parent, const PageDialog& dialog,
                   std::function<void(const DialogAnswer&)> answer) {
    if (dialog.kind == PageDialog::Prompt) {
        auto* box = new QInputDialog(parent);
        QObject::connect(box, &QDialog::finished, parent, focusGiver(parent));
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowTitle(dialogTitle(dialog.kind));
        // The label would read the page's words as markup, and an '&' in them as a key.
        box->setLabelText(fieldLabelText(dialog.message));
        box->setTextValue(dialog.defaultText);
        QObject::connect(box, &QInputDialog::finished, box, [box, answer](int result) {
            answer(DialogAnswer{false, result == QDialog::Accepted, box->textValue()});
        });
        box->open();
        return;
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, dialogTitle(dialog.kind), dialog.message,
                                QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(box, &QDialog::finished, parent, focusGiver(parent));
    box->setTextFormat(Qt::PlainText);
    if (dialog.kind == PageDialog::Confirm || dialog.kind == PageDialog::BeforeUnload)
        box->setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    QObject::connect(box, &QMessageBox::finished, box, [box, answer](int) {
        const bool cancelled = box->clickedButton() == box->button(QMessageBox::Cancel);
        answer(DialogAnswer{false, !cancelled, QString()});
    });
    box->open();
}
// A login box for a server's or a proxy's challenge; answer is called once either way.
void presentLogin(QWidget* parent, const QString& origin, const QString& realm, bool proxy,
                  std::function<void(bool, const QString&, const QString&)> answer) {
    auto* box = new QDialog(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(proxy ? QObject::tr("Proxy login") : QObject::tr("Login"));
    QObject::connect(box, &QDialog::finished, parent, focusGiver(parent));
    auto* form = new QFormLayout(box);
    auto* note = new QLabel(
        realm.isEmpty()
            ? QObject::tr("%1 asks for a user name and password.").arg(origin)
            : QObject::tr("%1 asks for a user name and password (%2).").arg(origin, realm),
        box);
    note->setTextFormat(Qt::PlainText);
    note->setWordWrap(true);
    form->addRow(note);
    auto* user = new QLineEdit(box);
    auto* password = new QLineEdit(box);
    password->setEchoMode(QLineEdit::Password);
    form->addRow(QObject::tr("User name"), user);
    form->addRow(QObject::tr("Password"), password);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, box);
    form->addRow(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, box, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, box, &QDialog::reject);
    QObject::connect(box, &QDialog::finished, box, [=](int result) {
        answer(result == QDialog::Accepted, user->text(), password->text());
    });
    box->open();
}
} // namespace

LivePageView::LivePageView(ChromiumBrowser* browser, QWidget* parent)
    : QWidget(parent), m_browser(browser) {
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_cast = new ChromiumScreencast(browser->connection(), this);
    m_helpers = new LivePageHelpers(browser->connection(), this);
    // Files chosen here reach only a browser that shares this machine's disk.
    m_helpers->setFileChoosersOffered(browser->sharesOurDisk());
    connect(m_cast, &ChromiumScreencast::frameReceived, this, &LivePageView::onFrame);
    connect(m_helpers, &LivePageHelpers::hoverChanged, this,
            [this](const QString& cursor, const QString& link, const QString& title) {
                setCursor(cursorShapeFor(cursor));
                emit linkHovered(link);
                if (title.isEmpty())
                    QToolTip::hideText();
                else
                    QToolTip::showText(QCursor::pos(), pageToolTipText(title), this);
            });
    connect(m_helpers, &LivePageHelpers::selectOpened, this, &LivePageView::showSelect);
    connect(m_helpers, &LivePageHelpers::fileChooserOpened, this, &LivePageView::chooseFiles);
    connect(browser, &ChromiumBrowser::pageSessionChanged, this, &LivePageView::onSession);
    browser->setDialogPresenter(
        [this](const PageDialog& dialog, std::function<void(const DialogAnswer&)> answer) {
            presentDialog(window(), dialog, std::move(answer));
        });
    m_resizeSettle.setSingleShot(true);
    m_resizeSettle.setInterval(kResizeSettleMs);
    connect(&m_resizeSettle, &QTimer::timeout, this, [this] { m_cast->setSize(size()); });
    onSession(browser->pageSession());
}

LivePageView::~LivePageView() {
    if (!m_browser) return;
    m_browser->setDialogPresenter({});
    m_browser->setLoginPresenter({});
}

void LivePageView::askForLogins() {
    if (!m_browser) return;
    m_browser->setLoginPresenter(
        [this](const QString& origin, const QString& realm, bool proxy,
               std::function<void(bool, const QString&, const QString&)> answer) {
            presentLogin(window(), origin, realm, proxy, std::move(answer));
        });
}

void LivePageView::onSession(const QString& sessionId) {
    m_cast->setSession(sessionId);
    m_helpers->setSession(sessionId, m_browser ? m_browser->pageTargetId() : QString());
    m_unacknowledged = -1;
}

void LivePageView::send(const QString& method, const QJsonObject& params) {
    if (m_readingSelection) {
        m_queuedInput.append({method, params});
        return;
    }
    if (!m_browser || !m_browser->connection() || m_browser->pageSession().isEmpty()) return;
    ++m_inputInFlight;
    QPointer<LivePageView> self(this);
    m_browser->connection()->send(method, params, m_browser->pageSession(),
                                  [self](const QJsonObject&, const CdpError&) {
                                      if (!self) return;
                                      --self->m_inputInFlight;
                                      self->readSelectionWhenDone();
                                  });
}

void LivePageView::afterSelectionRead(std::function<void(const QString&)> then) {
    // The page answers an input command once it has handled the input, while a script runs
    // at once: the selection is read when everything sent before has been handled, and input
    // that comes meanwhile waits, so that it still reaches the page in order.
    m_readingSelection = true;
    m_selectionThen = std::move(then);
    readSelectionWhenDone();
}

void LivePageView::readSelectionWhenDone() {
    if (!m_readingSelection || m_inputInFlight > 0 || m_selectionAsked) return;
    m_selectionAsked = true;
    QPointer<LivePageView> self(this);
    m_helpers->selectedText([self](const QString& text) {
        if (!self) return;
        self->m_readingSelection = false;
        self->m_selectionAsked = false;
        if (self->m_selectionThen) std::exchange(self->m_selectionThen, {})(text);
        const QList<QPair<QString, QJsonObject>> queued = std::exchange(self->m_queuedInput, {});
        for (const auto& [method, params] : queued)
            self->send(method, params);
    });
}

// ----------------------------------------------------------------------------- pictures

void LivePageView::onFrame(const QByteArray& data, int frameNumber) {
    QImage frame;
    if (frame.loadFromData(data)) m_frame = std::move(frame);
    m_unacknowledged = frameNumber;
    update();
}

void LivePageView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    // The frame has the view's size but while a resize settles: no scaling, the rest filled.
    painter.drawImage(QPoint(0, 0), m_frame);
    const QRegion uncovered = QRegion(event->rect()) - QRegion(m_frame.rect());
    for (const QRect& rect : uncovered)
        painter.fillRect(rect, palette().base());
    painter.end();
    if (m_unacknowledged >= 0) {
        m_cast->acknowledge(m_unacknowledged);
        m_unacknowledged = -1;
    }
}

void LivePageView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    emit sizeChanged(size());
    m_resizeSettle.start();
}

void LivePageView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    m_cast->setSize(size());
    m_cast->start();
}

void LivePageView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Nobody sees it: no frames, no cost.
    m_cast->stop();
    m_unacknowledged = -1;
}

// ----------------------------------------------------------------------------- mouse

void LivePageView::press(QMouseEvent* event) {
    setFocus(Qt::MouseFocusReason);
    const int clicks =
        m_clicks.press(event->button(), event->position(), QDateTime::currentMSecsSinceEpoch(),
                       QGuiApplication::styleHints()->mouseDoubleClickInterval(),
                       QGuiApplication::styleHints()->startDragDistance());
    m_held = event->buttons();
    m_lastPos = event->position();
    send(QStringLiteral("Input.dispatchMouseEvent"),
         mouseEventParams(MouseAction::Press, event->position(), event->button(), event->buttons(),
                          event->modifiers(), clicks));
}

void LivePageView::mousePressEvent(QMouseEvent* event) {
    press(event);
}

void LivePageView::mouseDoubleClickEvent(QMouseEvent* event) {
    // Qt's double click stands for the second press.
    press(event);
}

void LivePageView::mouseReleaseEvent(QMouseEvent* event) {
    if (!(m_held & event->button())) return; // pressed elsewhere, or already let go
    m_held = event->buttons();
    m_lastPos = event->position();
    send(QStringLiteral("Input.dispatchMouseEvent"),
         mouseEventParams(MouseAction::Release, event->position(), event->button(),
                          event->buttons(), event->modifiers(), m_clicks.count()));
}

void LivePageView::mouseMoveEvent(QMouseEvent* event) {
    m_lastPos = event->position();
    send(QStringLiteral("Input.dispatchMouseEvent"),
         mouseEventParams(MouseAction::Move, event->position(), Qt::NoButton,
                          event->buttons() & m_held, event->modifiers(), 0));
}

void LivePageView::wheelEvent(QWheelEvent* event) {
    send(QStringLiteral("Input.dispatchMouseEvent"),
         wheelEventParams(event->position(), event->pixelDelta(), event->angleDelta(),
                          event->buttons(), event->modifiers()));
    event->accept();
}

void LivePageView::releaseButtons() {
    // A button let go while the window had no focus would stay pressed in the page.
    for (Qt::MouseButton button :
         {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton}) {
        if (!(m_held & button)) continue;
        m_held &= ~button;
        send(QStringLiteral("Input.dispatchMouseEvent"),
             mouseEventParams(MouseAction::Release, m_lastPos, button, m_held, Qt::NoModifier,
                              m_clicks.count()));
    }
}

void LivePageView::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    releaseButtons();
}

void LivePageView::contextMenuEvent(QContextMenuEvent* event) {
    // The right button went to the page, whose own menu (if any) is the one that counts.
    event->accept();
}

// ----------------------------------------------------------------------------- keys

bool LivePageView::focusNextPrevChild(bool) {
    // Tab moves the focus inside the page.
    return false;
}

void LivePageView::sendKey(QKeyEvent* event, bool pressed) {
    send(QStringLiteral("Input.dispatchKeyEvent"), keyEventParams(keyInput(event), pressed));
}

void LivePageView::keyPressEvent(QKeyEvent* event) {
    event->accept();
    switch (clipboardShortcut(event->key(), event->modifiers())) {
    case ClipboardShortcut::Paste: {
        // The browser's clipboard is not the desktop's: the desktop's text is typed in.
        const QString text = QGuiApplication::clipboard()->text();
        if (!text.isEmpty())
            send(QStringLiteral("Input.insertText"), {{QStringLiteral("text"), text}});
        return;
    }
    case ClipboardShortcut::Cut: {
        // The selection is read before the key removes it.
        const QJsonObject key = keyEventParams(keyInput(event), true);
        afterSelectionRead([this, key](const QString& text) {
            if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
            send(QStringLiteral("Input.dispatchKeyEvent"), key);
        });
        return;
    }
    case ClipboardShortcut::Copy: {
        // The page sees the key first (its own copy handlers), then the selection is read.
        sendKey(event, true);
        afterSelectionRead([](const QString& text) {
            if (!text.isEmpty()) QGuiApplication::clipboard()->setText(text);
        });
        return;
    }
    case ClipboardShortcut::None:
        break;
    }
    sendKey(event, true);
}

void LivePageView::keyReleaseEvent(QKeyEvent* event) {
    event->accept();
    if (clipboardShortcut(event->key(), event->modifiers()) == ClipboardShortcut::Paste) return;
    sendKey(event, false);
}

void LivePageView::inputMethodEvent(QInputMethodEvent* event) {
    event->accept();
    if (!event->commitString().isEmpty()) {
        // Committing ends the composition, with the committed text in its place.
        send(QStringLiteral("Input.insertText"), {{QStringLiteral("text"), event->commitString()}});
        m_composing = false;
    }
    const QString preedit = event->preeditString();
    if (preedit.isEmpty() && !m_composing) return;
    int cursor = int(preedit.size());
    for (const QInputMethodEvent::Attribute& attribute : event->attributes())
        if (attribute.type == QInputMethodEvent::Cursor) cursor = attribute.start;
    send(QStringLiteral("Input.imeSetComposition"), compositionParams(preedit, cursor));
    m_composing = !preedit.isEmpty();
}

QVariant LivePageView::inputMethodQuery(Qt::InputMethodQuery query) const {
    switch (query) {
    case Qt::ImEnabled:
        return true;
    case Qt::ImCursorRectangle:
        // The page's caret is not known here: the candidates show near the last click.
        return QRect(m_lastPos.toPoint(), QSize(1, 16));
    default:
        return QWidget::inputMethodQuery(query);
    }
}

// ----------------------------------------------------------------------------- what Qt shows

void LivePageView::showSelect(const SelectPopup& popup) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    connect(menu, &QMenu::aboutToHide, window(), focusGiver(window()));
    menu->setMinimumWidth(int(popup.rect.width()));
    QAction* current = nullptr;
    for (const SelectPopup::Item& item : popup.items) {
        if (item.group) {
            QAction* heading = menu->addSection(menuEntryText(item.label));
            heading->setEnabled(false);
            continue;
        }
        QAction* action = menu->addAction(menuEntryText(item.label));
        action->setEnabled(!item.disabled);
        action->setCheckable(true);
        action->setChecked(item.selected);
        if (item.selected) current = action;
        const int index = item.index;
        connect(action, &QAction::triggered, this,
                [this, popup, index] { m_helpers->chooseOption(popup, index); });
    }
    if (current) menu->setActiveAction(current);
    const QPoint below = popup.rect.bottomLeft().toPoint();
    menu->popup(mapToGlobal(below));
}

void LivePageView::chooseFiles(int backendNodeId, bool multiple) {
    auto* dialog = new QFileDialog(window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QDialog::finished, window(), focusGiver(window()));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setWindowTitle(multiple ? tr("Choose files") : tr("Choose a file"));
    connect(dialog, &QFileDialog::filesSelected, this,
            [this, backendNodeId](const QStringList& files) {
                emit filesChosen(files);
                m_helpers->setFiles(backendNodeId, files);
            });
    dialog->open();
}
