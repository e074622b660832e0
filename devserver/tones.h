// Tone presets and the deterministic rewrite behind POST /api/tone.
#pragma once

#include <QString>

#include <optional>
#include <vector>

namespace devserver {

struct ToneInfo
{
    QString id;
    QString name;
    QString description;
    QString prompt;
};

// "flow", "professional" and "casual", in that order.
const std::vector<ToneInfo> &tonePresets();

// The preset whose id, name or prompt equals `tone` (ignoring case and outer blanks).
const ToneInfo *findTone(const QString &tone);

// Flow: removes filler words and stutters, fixes spacing, capitals and final punctuation.
QString flowRewrite(const QString &text);
// Professional: Flow's cleanup, then contractions and informal words spelled out.
QString professionalRewrite(const QString &text);
// Casual: Flow's cleanup, then common phrases contracted and greetings relaxed.
QString casualRewrite(const QString &text);

// Rewrites `text` in the tone named by `tone`; nullopt when no preset matches.
std::optional<QString> rewriteWithTone(const QString &tone, const QString &text);

} // namespace devserver
