#pragma once

#include "appstate/notch_state.h"
#include "backend/auth_service.h"
#include "conversation/app_state.h"
#include "notch_geometry.h"
#include "notch_surface.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace velmora {

class Clipboard;
class VoiceService;

// The notch panel: owns its window, knows its three sizes and moves between them with an
// animated frame change. It also follows the voice service on the view's behalf: it expands
// when a recording or its processing starts, collapses again 1.5 s after the voice service is
// idle with nothing streaming, and opens to full when a voice command's answer arrives. The
// panel's small texts (the age of the full mode, the ages of recent transcriptions, the copy
// feedback) live here so that the view only binds. Main thread only.
//
// Nothing happens before `configure`: every call checks for the panel and the state.
class NotchPanelController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The application makes the notch panel controller")
    Q_PROPERTY(velmora::NotchState::Mode mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(bool isCompact READ isCompact NOTIFY modeChanged)
    Q_PROPERTY(bool isExpanded READ isExpanded NOTIFY modeChanged)
    Q_PROPERTY(bool isFull READ isFull NOTIFY modeChanged)
    Q_PROPERTY(int notchHeight READ notchHeight NOTIFY notchHeightChanged)
    // The shared state and the sign-in service, once configured (QML reads their properties).
    Q_PROPERTY(QObject *appState READ appStateObject NOTIFY configuredChanged)
    Q_PROPERTY(QObject *authService READ authServiceObject NOTIFY configuredChanged)
    Q_PROPERTY(QObject *voice READ voiceObject CONSTANT)
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY voiceStateChanged)
    Q_PROPERTY(bool isAiCommand READ isAiCommand NOTIFY voiceStateChanged)
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY voiceStateChanged)
    Q_PROPERTY(bool isApplyingTone READ isApplyingTone NOTIFY voiceStateChanged)
    Q_PROPERTY(bool showGlow READ showGlow NOTIFY showGlowChanged)
    Q_PROPERTY(QString elapsedText READ elapsedText NOTIFY elapsedTextChanged)
    Q_PROPERTY(bool copiedFeedback READ copiedFeedback NOTIFY copiedFeedbackChanged)
    Q_PROPERTY(QVariantList recentTranscriptions READ recentTranscriptions NOTIFY
                   recentTranscriptionsChanged)
    // The last dictation when it could not be pasted, until the panel closes or another
    // recording starts; empty otherwise.
    Q_PROPERTY(QString unpastedText READ unpastedText NOTIFY unpastedTextChanged)

public:
    struct Options
    {
        std::chrono::milliseconds autoCollapseDelay = std::chrono::milliseconds(1500);
        std::chrono::milliseconds copiedFeedbackDuration = std::chrono::milliseconds(1500);
        std::chrono::milliseconds openInChatDelay = std::chrono::milliseconds(100);
        std::chrono::milliseconds elapsedInterval = std::chrono::seconds(30);
        std::function<QDateTime()> now; // the clock; the system's when not given
    };

    struct Dependencies
    {
        VoiceService &voice;
        Clipboard &clipboard;
        // Makes the panel's window; null when it cannot be made.
        std::function<std::unique_ptr<NotchSurface>()> makeSurface;
        // Brings the main window forward (open in chat, sign in).
        std::function<void()> showMainWindow;
        // The "[notch]" line (standard output when not given).
        std::function<void(const QString &)> log;
    };

    explicit NotchPanelController(Dependencies deps, QObject *parent = nullptr);
    NotchPanelController(Dependencies deps, Options options, QObject *parent = nullptr);
    ~NotchPanelController() override;

    // Stores both, makes the panel if there is none, places it for the current mode (compact
    // the first time) at once and brings it to the front. Again later: only places it again.
    void configure(AppState *appState, AuthService *authService);
    bool isConfigured() const { return m_appState && m_authService && m_surface; }

    // Full from compact or expanded, compact from full.
    Q_INVOKABLE void toggle();
    Q_INVOKABLE void expand();
    // Opens to full; when already full, only resizes for a given text.
    void expandToFull(std::optional<QString> responseText = std::nullopt);
    Q_INVOKABLE void collapse();

    NotchState::Mode mode() const;
    bool isCompact() const { return mode() == NotchState::Mode::Compact; }
    bool isExpanded() const { return mode() == NotchState::Mode::Expanded; }
    bool isFull() const { return mode() == NotchState::Mode::Full; }
    int notchHeight() const;
    QSize currentFrameSize() const { return m_frame.size(); }
    QRect currentFrame() const { return m_frame; }
    AppState *appState() const { return m_appState; }
    AuthService *authService() const { return m_authService; }
    bool isRecording() const;
    bool isAiCommand() const;
    bool isWorking() const;
    bool isApplyingTone() const;
    // Expanded, or a reply streaming, or the voice service busy.
    bool showGlow() const;
    QString elapsedText() const { return m_elapsedText; }
    bool copiedFeedback() const { return m_copiedFeedback; }
    QString unpastedText() const { return m_unpastedText; }
    // Up to five dictations, newest first: maps with "text" and "age".
    QVariantList recentTranscriptions() const;
    bool isElapsedTimerRunning() const { return m_elapsedTimer.isActive(); }

    // The view's actions.
    Q_INVOKABLE void copyLastResponse();
    Q_INVOKABLE void copyText(const QString &text);
    Q_INVOKABLE void openInChat();
    Q_INVOKABLE void showMainWindow();
    // The voice button: stops a recording, else starts a voice command.
    Q_INVOKABLE void quickAsk();
    // A reply as rich text for the panel (inline Markdown; plain text when it does not parse).
    Q_INVOKABLE static QString renderMarkdown(const QString &text);

    // Places the panel again for its mode (the screen changed).
    void screenChanged();

signals:
    void modeChanged();
    void notchHeightChanged();
    void configuredChanged();
    void voiceStateChanged();
    void showGlowChanged();
    void elapsedTextChanged();
    void copiedFeedbackChanged();
    void recentTranscriptionsChanged();
    void unpastedTextChanged();

private:
    void onPasteFailed(const QString &text);
    void setUnpastedText(const QString &text);
    bool createPanel();
    void setMode(NotchState::Mode mode);
    void applyFrame(NotchState::Mode mode, bool animate,
                    const std::optional<QString> &responseText = std::nullopt);
    void onVoiceStateChanged();
    void onAiCommandResponseChanged();
    void maybeCollapseAfterIdle();
    void onModeChanged();
    void onHistoryChanged();
    void updateElapsedText();
    void updateGlow();
    void showCopied();
    QDateTime now() const;
    QObject *voiceObject() const;
    QObject *appStateObject() const;
    QObject *authServiceObject() const;

    Dependencies m_deps;
    Options m_options;
    QPointer<AppState> m_appState;
    QPointer<AuthService> m_authService;
    std::unique_ptr<NotchSurface> m_surface;
    QRect m_frame;
    // The text the full panel was last sized for.
    std::optional<QString> m_fullText;
    int m_notchHeight = notch::defaultNotchHeight;
    bool m_showGlow = false;
    QDateTime m_ephemeralStart;
    QString m_elapsedText = QStringLiteral("Just now");
    QTimer m_elapsedTimer;
    QTimer m_collapseTimer;
    QTimer m_copiedTimer;
    bool m_copiedFeedback = false;
    QString m_unpastedText;
    QList<QMetaObject::Connection> m_stateConnections;
};

} // namespace velmora
