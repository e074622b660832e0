/*
 * Moves the notch window between its compact, expanded and full modes and keeps the small state
 * the view binds to. The mode itself lives in the shared NotchState: setMode writes it there, and
 * the state's change signal comes back through onModeChanged, which runs the elapsed timer and
 * updates the glow. applyFrame turns a mode into a frame through the notch geometry functions and
 * hands it to the surface. The voice service's signals open the panel, start the idle collapse, or
 * open it to full for a command's answer or a dictation that could not be pasted. Mode changes act
 * only once configure has a state, a sign-in service and a surface.
 */
#include "notch_panel_controller.h"

#include "backend/auth_service.h"
#include "conversation/app_state.h"
#include "conversation/inline_markdown.h"
#include "platform/desktop/clipboard.h"
#include "voice/voice_service.h"

#include <QThread>
#include <QVariantMap>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace velmora {

using Mode = NotchState::Mode;
using VoiceState = VoiceService::State;

NotchPanelController::NotchPanelController(Dependencies deps, QObject *parent)
    : NotchPanelController(std::move(deps), Options{}, parent)
{
}

NotchPanelController::NotchPanelController(Dependencies deps, Options options, QObject *parent)
    : QObject(parent), m_deps(std::move(deps)), m_options(std::move(options))
{
    // The collapse and copied timers fire once, and each start begins their countdown anew; the
    // elapsed timer repeats while the full mode shows.
    m_collapseTimer.setSingleShot(true);
    m_collapseTimer.setInterval(m_options.autoCollapseDelay);
    connect(&m_collapseTimer, &QTimer::timeout, this,
            &NotchPanelController::maybeCollapseAfterIdle);
    m_copiedTimer.setSingleShot(true);
    m_copiedTimer.setInterval(m_options.copiedFeedbackDuration);
    connect(&m_copiedTimer, &QTimer::timeout, this, [this] {
        m_copiedFeedback = false;
        emit copiedFeedbackChanged();
    });
    m_elapsedTimer.setInterval(m_options.elapsedInterval);
    connect(&m_elapsedTimer, &QTimer::timeout, this, &NotchPanelController::updateElapsedText);

    // These connections are made at construction, so voice state is followed even before
    // configure; the handlers check configuration wherever they touch the window.
    VoiceService &voice = m_deps.voice;
    connect(&voice, &VoiceService::stateChanged, this, &NotchPanelController::onVoiceStateChanged);
    connect(&voice, &VoiceService::aiCommandResponseChanged, this,
            &NotchPanelController::onAiCommandResponseChanged);
    connect(&voice.history(), &VoiceHistory::entriesChanged, this,
            &NotchPanelController::onHistoryChanged);
    connect(&voice, &VoiceService::pasteFailed, this, &NotchPanelController::onPasteFailed);
}

NotchPanelController::~NotchPanelController() = default;

QDateTime NotchPanelController::now() const
{
    // When Options.now is set, every age and the elapsed text are measured against it instead of
    // the system clock.
    return m_options.now ? m_options.now() : QDateTime::currentDateTime();
}

QObject *NotchPanelController::voiceObject() const
{
    return &m_deps.voice;
}

QObject *NotchPanelController::appStateObject() const
{
    return m_appState;
}

QObject *NotchPanelController::authServiceObject() const
{
    return m_authService;
}

// --- configuration and the panel ------------------------------------------------------------

void NotchPanelController::configure(AppState *appState, AuthService *authService)
{
    // Only a change of either pointer rewires the connections; the same pair again goes straight
    // to placing the panel.
    const bool changed = appState != m_appState || authService != m_authService;
    if (changed) {
        // Connections to a previous state are dropped so that its signals no longer reach this
        // controller.
        for (const auto &c : std::as_const(m_stateConnections))
            disconnect(c);
        m_stateConnections.clear();
        m_appState = appState;
        m_authService = authService;
        if (appState) {
            m_stateConnections << connect(appState->notch(), &NotchState::notchModeChanged, this,
                                          &NotchPanelController::onModeChanged)
                               << connect(appState, &AppState::isStreamingChanged, this,
                                          &NotchPanelController::updateGlow);
        }
        // Also emitted when a pointer becomes null, so that QML rereads appState, authService and
        // mode.
        emit configuredChanged();
        emit modeChanged();
        updateGlow();
    }
    // If making the window fails, the controller stays unconfigured and the mode calls do nothing
    // until configure runs again.
    if (!m_surface && !createPanel())
        return;
    // Only the full mode reuses its last text; the other modes are sized without one.
    applyFrame(mode(), false, mode() == Mode::Full ? m_fullText : std::nullopt);
    m_surface->orderFront();
}

bool NotchPanelController::createPanel()
{
    // A window is made only once both services are set; the message goes to the injected log, else
    // to standard output.
    if (!m_appState || !m_authService) {
        const QString line =
            u"[notch] Cannot create panel \u2014 appState/authService not configured"_s;
        if (m_deps.log)
            m_deps.log(line);
        else
            std::fprintf(stdout, "%s\n", qPrintable(line));
        return false;
    }
    if (!m_deps.makeSurface)
        return false;
    m_surface = m_deps.makeSurface();
    if (!m_surface)
        return false;
    // The surface reports screen changes through this callback, which places the panel again.
    m_surface->onScreenChanged = [this] { screenChanged(); };
    return true;
}

NotchState::Mode NotchPanelController::mode() const
{
    // Without a state the panel counts as compact.
    return m_appState ? m_appState->notch()->notchMode() : Mode::Compact;
}

int NotchPanelController::notchHeight() const
{
    return m_notchHeight;
}

void NotchPanelController::setMode(Mode mode)
{
    // The mode is only written to the shared state; onModeChanged reacts when the state signals
    // it.
    if (m_appState)
        m_appState->notch()->setNotchMode(mode);
}

void NotchPanelController::applyFrame(Mode mode, bool animate,
                                      const std::optional<QString> &responseText)
{
    if (!m_surface)
        return;
    // The notch height is refreshed even when no frame can be placed; no screen gives 32 and stops
    // before placement.
    const std::optional<notch::ScreenArea> screen = m_surface->screenArea();
    const int height = notch::notchHeight(screen);
    if (height != m_notchHeight) {
        m_notchHeight = height;
        emit notchHeightChanged();
    }
    if (!screen)
        return;
    // Keeping the text lets later placements (screen or history changes) keep the same full
    // height.
    if (mode == Mode::Full)
        m_fullText = responseText;
    const int recentRows = int(recentTranscriptions().size());
    m_frame = notch::placement(notch::frameSize(mode, height, responseText, recentRows),
                               screen->geometry);
    m_surface->setFrame(m_frame, animate);
}

void NotchPanelController::screenChanged()
{
    if (isConfigured())
        applyFrame(mode(), false, mode() == Mode::Full ? m_fullText : std::nullopt);
}

// --- mode changes ---------------------------------------------------------------------------

void NotchPanelController::toggle()
{
    if (!m_appState || !m_authService)
        return;
    if (!m_surface && !createPanel())
        return;
    // Expanded goes to full as well, not to compact.
    const Mode next = mode() == Mode::Full ? Mode::Compact : Mode::Full;
    setMode(next);
    applyFrame(next, true);
    if (next == Mode::Full)
        m_surface->orderFront();
}

void NotchPanelController::expand()
{
    if (!isConfigured() || mode() == Mode::Expanded)
        return;
    setMode(Mode::Expanded);
    applyFrame(Mode::Expanded, true);
    m_surface->orderFront();
}

void NotchPanelController::expandToFull(std::optional<QString> responseText)
{
    // Calls from other threads are posted to the controller's thread; the text is captured by
    // value for the hop.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, responseText] { expandToFull(responseText); }, Qt::QueuedConnection);
        return;
    }
    if (!isConfigured())
        return;
    // Already full and no text given: the size stays as it was.
    if (mode() != Mode::Full) {
        setMode(Mode::Full);
        applyFrame(Mode::Full, true, responseText);
        m_surface->orderFront();
    } else if (responseText) {
        applyFrame(Mode::Full, true, responseText);
    }
}

void NotchPanelController::collapse()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this] { collapse(); }, Qt::QueuedConnection);
        return;
    }
    if (!isConfigured())
        return;
    // The collapsed frame needs no text, and the window is not raised.
    setMode(Mode::Compact);
    applyFrame(Mode::Compact, true);
}

void NotchPanelController::onHistoryChanged()
{
    // The list changes in every mode; only the full panel must resize for it.
    emit recentTranscriptionsChanged();
    // The full panel makes room for the list of recent dictations as it grows.
    if (isConfigured() && mode() == Mode::Full)
        applyFrame(Mode::Full, true, m_fullText);
}

void NotchPanelController::onModeChanged()
{
    emit modeChanged();
    updateGlow();
    // Opening full resets the start, so "Just now" shows first and becomes "Active for N min" on
    // the 30-second ticks.
    if (mode() == Mode::Full) {
        // The full content's age counts from its opening; its timer runs only while it shows.
        m_ephemeralStart = now();
        updateElapsedText();
        m_elapsedTimer.start();
        emit recentTranscriptionsChanged(); // their ages, as of now
    } else {
        m_elapsedTimer.stop();
    }
    // Closing to compact clears an unpasted dictation; expanded keeps it.
    if (mode() == Mode::Compact)
        setUnpastedText(QString());
}

// --- following the voice service --------------------------------------------------------------

bool NotchPanelController::isRecording() const
{
    return m_deps.voice.state() == VoiceState::Recording;
}

bool NotchPanelController::isAiCommand() const
{
    const VoiceState state = m_deps.voice.state();
    // A voice command counts while recorded in AiCommand mode and while sent; an ordinary
    // dictation's recording does not.
    return (state == VoiceState::Recording &&
            m_deps.voice.recordingMode() == VoiceService::Mode::AiCommand) ||
           state == VoiceState::SendingToBot;
}

bool NotchPanelController::isWorking() const
{
    const VoiceState state = m_deps.voice.state();
    return state == VoiceState::Transcribing || state == VoiceState::SendingToBot;
}

bool NotchPanelController::isApplyingTone() const
{
    return m_deps.voice.state() == VoiceState::ApplyingTone;
}

bool NotchPanelController::showGlow() const
{
    return m_showGlow;
}

void NotchPanelController::updateGlow()
{
    // Glow depends on mode, streaming and voice state, so each of their handlers calls this; the
    // signal fires only on a real change.
    const bool glow = mode() == Mode::Expanded || (m_appState && m_appState->isStreaming()) ||
                      m_deps.voice.state() != VoiceState::Idle;
    if (glow == m_showGlow)
        return;
    m_showGlow = glow;
    emit showGlowChanged();
}

void NotchPanelController::onPasteFailed(const QString &text)
{
    // The dictation stays in view, to be copied or pasted by hand, until the user closes the
    // panel or dictates again.
    m_collapseTimer.stop();
    // Full mode is then sized for the text plus 225 blanks: five more 45-character lines, 90
    // pixels more, within the 420 maximum.
    setUnpastedText(text);
    // Sized for the text with room for the hint and the Copy button (about five lines more).
    expandToFull(text + QString(5 * 45, u' '));
}

void NotchPanelController::setUnpastedText(const QString &text)
{
    if (text == m_unpastedText)
        return;
    m_unpastedText = text;
    emit unpastedTextChanged();
}

void NotchPanelController::onVoiceStateChanged()
{
    emit voiceStateChanged();
    updateGlow();
    // A new recording replaces the dictation that was waiting to be pasted.
    if (m_deps.voice.state() == VoiceState::Recording)
        setUnpastedText(QString());
    // Any busy state opens a compact panel to expanded, and a full panel stays full; back to idle,
    // only an expanded panel starts the countdown, and maybeCollapseAfterIdle checks everything
    // again when it fires.
    if (m_deps.voice.state() != VoiceState::Idle) {
        if (mode() == Mode::Compact)
            expand();
    } else if (mode() == Mode::Expanded) {
        m_collapseTimer.start();
    }
}

void NotchPanelController::maybeCollapseAfterIdle()
{
    // Whatever happened in the meantime decides: a new recording, a streaming reply or a
    // tool at work keeps the panel open.
    if (m_deps.voice.state() != VoiceState::Idle || mode() != Mode::Expanded || !m_appState ||
        m_appState->isStreaming() || m_appState->toolStatus())
        return;
    collapse();
}

void NotchPanelController::onAiCommandResponseChanged()
{
    // An answer opens the panel to full only from expanded; no text is passed, so the text area
    // takes its default height of 80.
    if (!m_deps.voice.aiCommandResponse().isEmpty() && mode() == Mode::Expanded)
        expandToFull();
}

// --- texts ----------------------------------------------------------------------------------

void NotchPanelController::updateElapsedText()
{
    const QString text = notch::elapsedText(m_ephemeralStart.secsTo(now()));
    if (text == m_elapsedText)
        return;
    m_elapsedText = text;
    emit elapsedTextChanged();
}

QVariantList NotchPanelController::recentTranscriptions() const
{
    QVariantList out;
    const QDateTime current = now();
    // Entries are taken in the history's order; commands and other modes are skipped, and the list
    // stops at five.
    for (const TranscriptionEntry &entry : m_deps.voice.history().entries()) {
        if (entry.mode != TranscriptionEntry::Mode::Transcribe)
            continue;
        out.append(QVariantMap{{u"text"_s, entry.text},
                               {u"age"_s, notch::clipboardTimeAgo(entry.timestamp, current)}});
        if (out.size() == 5)
            break;
    }
    return out;
}

// --- actions --------------------------------------------------------------------------------

void NotchPanelController::copyLastResponse()
{
    if (!m_appState)
        return;
    // No last response: nothing is copied and no feedback is shown.
    const std::optional<QString> &response = m_appState->notch()->lastResponse();
    if (!response)
        return;
    copyText(*response);
}

void NotchPanelController::copyText(const QString &text)
{
    m_deps.clipboard.setText(text);
    showCopied();
}

void NotchPanelController::showCopied()
{
    // Each copy starts the 1.5 s countdown again; the signal fires only when the feedback turns
    // on.
    m_copiedTimer.start();
    if (m_copiedFeedback)
        return;
    m_copiedFeedback = true;
    emit copiedFeedbackChanged();
}

void NotchPanelController::openInChat()
{
    // toggle opens or closes the panel first; the main window follows after openInChatDelay, 100
    // ms by default.
    toggle();
    QTimer::singleShot(m_options.openInChatDelay, this, [this] { showMainWindow(); });
}

void NotchPanelController::showMainWindow()
{
    if (m_deps.showMainWindow)
        m_deps.showMainWindow();
}

void NotchPanelController::quickAsk()
{
    // The same button stops any recording, a dictation as well as a command.
    if (isRecording())
        m_deps.voice.stopRecording();
    else
        m_deps.voice.startRecording(VoiceService::Mode::AiCommand);
}

QString NotchPanelController::renderMarkdown(const QString &text)
{
    return renderInlineMarkdown(text);
}

} // namespace velmora
