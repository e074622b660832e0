#pragma once

#include "voice_history_model.h"

#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

namespace velmora {

class Clipboard;
class ModelStore;
class PermissionService;
class Settings;
class VoiceService;

// The voice screen: the hotkeys with the key actually bound, the microphone, model and keyboard
// access rows, the statistics, the searchable history and the kept recordings. It holds no
// state of its own beyond the search (in the model) and the keyboard access flag.
class VoiceScreenController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the voice assembly")
    Q_PROPERTY(velmora::VoiceHistoryModel *history READ history CONSTANT)
    Q_PROPERTY(QString dictationKeyLabel READ dictationKeyLabel NOTIFY dictationKeyChanged)
    Q_PROPERTY(QStringList dictationKeyChoices READ dictationKeyChoices CONSTANT)
    Q_PROPERTY(int dictationKeyIndex READ dictationKeyIndex WRITE setDictationKeyIndex NOTIFY
                   dictationKeyChanged)
    Q_PROPERTY(QStringList spokenLanguageChoices READ spokenLanguageChoices CONSTANT)
    Q_PROPERTY(int spokenLanguageIndex READ spokenLanguageIndex WRITE setSpokenLanguageIndex NOTIFY
                   spokenLanguageChanged)
    Q_PROPERTY(QString keysNotice READ keysNotice NOTIFY keysNoticeChanged)
    Q_PROPERTY(bool microphoneGranted READ microphoneGranted NOTIFY serviceChanged)
    Q_PROPERTY(bool whisperReady READ whisperReady NOTIFY serviceChanged)
    Q_PROPERTY(bool whisperLoading READ whisperLoading NOTIFY serviceChanged)
    Q_PROPERTY(int downloadPercent READ downloadPercent NOTIFY downloadChanged)
    Q_PROPERTY(bool downloading READ downloading NOTIFY downloadChanged)
    Q_PROPERTY(bool keyboardAccessGranted READ keyboardAccessGranted NOTIFY keyboardAccessChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY serviceChanged)
    Q_PROPERTY(int streakDays READ streakDays NOTIFY statisticsChanged)
    Q_PROPERTY(QString wordsText READ wordsText NOTIFY statisticsChanged)
    Q_PROPERTY(int averageWPM READ averageWPM NOTIFY statisticsChanged)
    Q_PROPERTY(QVariantList pendingRecordings READ pendingRecordings NOTIFY serviceChanged)

public:
    VoiceScreenController(VoiceService &voice, PermissionService &permissions, Clipboard &clipboard,
                          Settings &settings, ModelStore *models, QString keysNotice,
                          QObject *parent = nullptr);

    VoiceHistoryModel *history() { return &m_history; }
    QString dictationKeyLabel() const;
    QStringList dictationKeyChoices() const;
    int dictationKeyIndex() const;
    void setDictationKeyIndex(int index);
    // "Detect automatically", then the languages by name.
    QStringList spokenLanguageChoices() const;
    int spokenLanguageIndex() const;
    void setSpokenLanguageIndex(int index);
    // Empty where the global keys work; else why they do not.
    QString keysNotice() const { return m_keysNotice; }
    void setKeysNotice(const QString &notice);
    bool microphoneGranted() const;
    bool whisperReady() const;
    bool whisperLoading() const;
    int downloadPercent() const;
    bool downloading() const;
    bool keyboardAccessGranted() const { return m_keyboardAccess; }
    QString errorMessage() const;
    int streakDays() const;
    QString wordsText() const;
    int averageWPM() const;
    QVariantList pendingRecordings() const;

    // The words statistic: thousands with one decimal and "k" above 999.
    static QString formatWords(int words);

    // Reads the microphone and keyboard access afresh (when the screen is shown).
    Q_INVOKABLE void refresh();
    QCoro::Task<> refreshAndWait();
    Q_INVOKABLE void grantMicrophone();
    Q_INVOKABLE void openKeyboardAccessSettings();
    Q_INVOKABLE void copyEntry(const QString &entryId);
    Q_INVOKABLE void deleteEntry(const QString &entryId);
    Q_INVOKABLE void clearHistory();
    Q_INVOKABLE void transcribeAgain(const QString &path);

Q_SIGNALS:
    void keysNoticeChanged();
    void dictationKeyChanged();
    void spokenLanguageChanged();
    void serviceChanged();
    void downloadChanged();
    void keyboardAccessChanged();
    void statisticsChanged();

private:
    VoiceService &m_voice;
    PermissionService &m_permissions;
    Clipboard &m_clipboard;
    Settings &m_settings;
    ModelStore *m_models;
    QString m_keysNotice;
    VoiceHistoryModel m_history;
    bool m_keyboardAccess = false;
};

} // namespace velmora
