/*
 * Turns the speech library's language list into settings choices and reduces a stored setting to a
 * known code or the automatic one. PieceLanguage holds the language for successive pieces: with
 * automatic detection, the first language recognised in a non-blank piece is reused for every
 * later piece.
 */
#include "voice/speech_language.h"

#include "backend/settings.h"
#include "platform/speech/speech_languages.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

namespace {

QString fromView(std::string_view text)
{
    return QString::fromLatin1(text.data(), qsizetype(text.size()));
}

bool isAuto(const QString &code)
{
    return code == fromView(speech::kAutoLanguage);
}

} // namespace

const QList<SpeechLanguageChoice> &speechLanguageChoices()
{
    // Built once, on first call. Sorting by label comes before the prepend, so automatic detection
    // stays first.
    static const QList<SpeechLanguageChoice> choices = [] {
        QList<SpeechLanguageChoice> languages;
        for (const speech::SpeechLanguage &language : speech::speechLanguages())
            languages.append({fromView(language.code), fromView(language.name)});
        std::ranges::sort(languages, {}, &SpeechLanguageChoice::label);
        languages.prepend({fromView(speech::kAutoLanguage), u"Detect automatically"_s});
        return languages;
    }();
    return choices;
}

QString speechLanguageFromSetting(const QString &value)
{
    // An empty or unknown value falls back to automatic detection.
    if (!isAuto(value) && speech::isSpeechLanguage(value.toStdString()))
        return value;
    return fromView(speech::kAutoLanguage);
}

QString speechLanguage(const Settings &settings)
{
    return speechLanguageFromSetting(
        settings.value(QString::fromLatin1(kSpeechLanguageSetting)).toString());
}

PieceLanguage::PieceLanguage(QString choice) : m_choice(speechLanguageFromSetting(choice)) {}

std::string PieceLanguage::next() const
{
    // Once a language has been heard, later pieces are transcribed in it rather than detected
    // again.
    if (isAuto(m_choice) && !m_heard.isEmpty())
        return m_heard.toStdString();
    return m_choice.toStdString();
}

speech::TranscribeOptions pieceOptions(std::string language)
{
    speech::TranscribeOptions options;
    options.language = std::move(language);
    options.timestamps = false;
    return options;
}

void PieceLanguage::heard(const QString &text, const QString &language)
{
    // Only the first qualifying piece sets the language; later pieces never change it.
    if (isAuto(m_choice) && m_heard.isEmpty() && !text.trimmed().isEmpty() &&
        speech::isSpeechLanguage(language.toStdString()))
        m_heard = language;
}

} // namespace velmora
