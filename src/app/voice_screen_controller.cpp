/*
 * Turns the voice service, its history, the model store, settings and permissions into the
 * properties and actions of the voice screen. Getters read through to their source on every call.
 * The constructor forwards the sources' change signals to the notify signals. Setters only write
 * settings, and the notify signal comes back through Settings::valueChanged, so changes made
 * elsewhere show up too. The only state held here is the keyboard access flag, read by
 * refreshAndWait(), and the keys notice, pushed in by setKeysNotice().
 */
#include "voice_screen_controller.h"

#include "backend/settings.h"
#include "platform/desktop/clipboard.h"
#include "platform/permission_probes/permission_service.h"
#include "voice/dictation_settings.h"
#include "voice/model_store.h"
#include "voice/speech_language.h"
#include "voice/voice_service.h"

#include <QFileInfo>
#include <QPointer>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

// Positions in this array are the indexes the view uses. Index 0 also stands for any stored key
// not listed here.
constexpr keys::DictationKey kKeyChoices[] = {
    keys::DictationKey::RightCtrl, keys::DictationKey::RightAlt, keys::DictationKey::Menu,
    keys::DictationKey::CapsLock};

} // namespace

VoiceScreenController::VoiceScreenController(VoiceService &voice, PermissionService &permissions,
                                             Clipboard &clipboard, Settings &settings,
                                             ModelStore *models, QString keysNotice,
                                             QObject *parent)
    : QObject(parent), m_voice(voice), m_permissions(permissions), m_clipboard(clipboard),
      m_settings(settings), m_models(models), m_keysNotice(std::move(keysNotice)),
      m_history(voice.history())
{
    // Five service signals all map to serviceChanged, so any of them makes the view re-read every
    // property that signal notifies.
    for (auto signal : {&VoiceService::microphoneGrantedChanged, &VoiceService::whisperReadyChanged,
                        &VoiceService::whisperLoadingChanged, &VoiceService::errorMessageChanged,
                        &VoiceService::pendingRecordingsChanged})
        connect(&m_voice, signal, this, &VoiceScreenController::serviceChanged);
    connect(&m_voice.history(), &VoiceHistory::statisticsChanged, this,
            &VoiceScreenController::statisticsChanged);
    // The model store can be null. Download progress then reads as 0 and not downloading.
    if (m_models) {
        connect(m_models, &ModelStore::progressChanged, this,
                &VoiceScreenController::downloadChanged);
        connect(m_models, &ModelStore::downloadingChanged, this,
                &VoiceScreenController::downloadChanged);
    }
    // Only the dictation key and spoken language settings are forwarded. Any other key is ignored.
    connect(&m_settings, &Settings::valueChanged, this, [this](const QString &key) {
        if (key == QLatin1StringView(kDictationKeySetting))
            emit dictationKeyChanged();
        else if (key == QLatin1StringView(kSpeechLanguageSetting))
            emit spokenLanguageChanged();
    });
}

QString VoiceScreenController::dictationKeyLabel() const
{
    return velmora::dictationKeyLabel(dictationKey(m_settings));
}

QStringList VoiceScreenController::dictationKeyChoices() const
{
    QStringList labels;
    for (keys::DictationKey key : kKeyChoices)
        labels.append(velmora::dictationKeyLabel(key));
    return labels;
}

int VoiceScreenController::dictationKeyIndex() const
{
    const keys::DictationKey current = dictationKey(m_settings);
    for (int i = 0; i < int(std::size(kKeyChoices)); ++i)
        if (kKeyChoices[i] == current)
            return i;
    // A stored key outside kKeyChoices shows as the first choice.
    return 0;
}

void VoiceScreenController::setDictationKeyIndex(int index)
{
    // Out-of-range and unchanged indexes are ignored. For example, index 4 with four choices
    // writes nothing.
    if (index < 0 || index >= int(std::size(kKeyChoices)) || index == dictationKeyIndex())
        return;
    m_settings.setValue(QString::fromLatin1(kDictationKeySetting),
                        dictationKeySettingValue(kKeyChoices[index]));
}

QStringList VoiceScreenController::spokenLanguageChoices() const
{
    QStringList labels;
    for (const SpeechLanguageChoice &choice : speechLanguageChoices())
        labels.append(choice.label);
    return labels;
}

int VoiceScreenController::spokenLanguageIndex() const
{
    const QString current = speechLanguage(m_settings);
    const auto &choices = speechLanguageChoices();
    for (int i = 0; i < choices.size(); ++i)
        if (choices[i].code == current)
            return i;
    // A stored language code not among the choices shows as the first entry.
    return 0;
}

void VoiceScreenController::setSpokenLanguageIndex(int index)
{
    const auto &choices = speechLanguageChoices();
    // Same guard as for the dictation key: invalid or unchanged indexes leave the setting
    // untouched.
    if (index < 0 || index >= choices.size() || index == spokenLanguageIndex())
        return;
    m_settings.setValue(QString::fromLatin1(kSpeechLanguageSetting), choices[index].code);
}

bool VoiceScreenController::microphoneGranted() const
{
    return m_voice.microphoneGranted();
}

bool VoiceScreenController::whisperReady() const
{
    return m_voice.whisperReady();
}

bool VoiceScreenController::whisperLoading() const
{
    return m_voice.whisperLoading();
}

int VoiceScreenController::downloadPercent() const
{
    return m_models ? m_models->percent() : 0;
}

bool VoiceScreenController::downloading() const
{
    return m_models && m_models->isDownloading();
}

QString VoiceScreenController::errorMessage() const
{
    return m_voice.errorMessage();
}

int VoiceScreenController::streakDays() const
{
    return m_voice.history().streakDays();
}

QString VoiceScreenController::formatWords(int words)
{
    // For example, 1530 words gives "1.5k", 1000 gives "1.0k" and 999 stays "999".
    if (words > 999)
        return QString::asprintf("%.1fk", double(words) / 1000.0);
    return QString::number(words);
}

QString VoiceScreenController::wordsText() const
{
    return formatWords(m_voice.history().totalWords());
}

int VoiceScreenController::averageWPM() const
{
    // The fractional part is dropped, not rounded.
    return int(m_voice.history().averageWPM());
}

QVariantList VoiceScreenController::pendingRecordings() const
{
    QVariantList rows;
    // Each row is a map with path, modified time and whether the file still ends in ".part".
    for (const QString &path : m_voice.pendingRecordings()) {
        const QFileInfo info(path);
        rows.append(QVariantMap{
            {u"path"_s, path},
            {u"when"_s, info.lastModified().toString(u"MMM d, h:mm AP"_s)},
            {u"unfinished"_s, path.endsWith(u".part"_s)},
        });
    }
    return rows;
}

void VoiceScreenController::refresh()
{
    // The task is started and not awaited, so refresh() returns before either permission has been
    // read.
    refreshAndWait();
}

QCoro::Task<> VoiceScreenController::refreshAndWait()
{
    // The controller may be destroyed while the task is suspended. The QPointer is checked after
    // each await, before any member is touched.
    QPointer<VoiceScreenController> self(this);
    auto mic = m_voice.checkPermissions();
    co_await std::move(mic);
    if (!self)
        co_return;
    auto keys = m_permissions.isGranted(Permission::KeyboardAccess);
    const bool granted = co_await std::move(keys);
    if (!self)
        co_return;
    // keyboardAccessChanged fires only when the answer differs from the stored flag.
    if (granted != m_keyboardAccess) {
        m_keyboardAccess = granted;
        emit keyboardAccessChanged();
    }
}

void VoiceScreenController::grantMicrophone()
{
    m_voice.requestMicrophonePermission();
}

void VoiceScreenController::openKeyboardAccessSettings()
{
    m_permissions.openSettings(PermissionService::settingsPageFor(Permission::KeyboardAccess));
}

void VoiceScreenController::copyEntry(const QString &entryId)
{
    // This is a linear search by id. An unknown id copies nothing.
    for (const TranscriptionEntry &entry : m_voice.history().entries()) {
        if (entry.id == entryId) {
            m_clipboard.setText(entry.text);
            return;
        }
    }
}

void VoiceScreenController::deleteEntry(const QString &entryId)
{
    m_voice.history().remove(entryId);
}

void VoiceScreenController::clearHistory()
{
    m_voice.history().clear();
}

void VoiceScreenController::transcribeAgain(const QString &path)
{
    m_voice.transcribeAgain(path);
}

void VoiceScreenController::setKeysNotice(const QString &notice)
{
    // An identical notice changes nothing and emits nothing.
    if (notice == m_keysNotice)
        return;
    m_keysNotice = notice;
    emit keysNoticeChanged();
}

} // namespace velmora
