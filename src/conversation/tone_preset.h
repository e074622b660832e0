#pragma once

#include "backend/error.h"

#include <QByteArray>
#include <QJsonValue>
#include <QString>
#include <QVariantMap>

#include <vector>

namespace velmora {

// A named rewriting style for dictation. Two presets are the same preset when their ids match,
// whatever their other fields say.
struct TonePreset
{
    QString id;
    QString name;
    QString description;
    QString prompt;

    friend bool operator==(const TonePreset &a, const TonePreset &b) { return a.id == b.id; }

    QVariantMap toVariant() const;
};

// The presets offered when the service cannot be asked.
const std::vector<TonePreset> &builtInTones();

// The preset selected when the user never chose one.
inline constexpr auto kDefaultToneId = "flow";

bool decode(const QJsonValue &value, TonePreset &out, QString &error);
// Strict: a body that is not an array of complete presets is an error as a whole.
Result<std::vector<TonePreset>> decodeToneList(const QByteArray &body);

} // namespace velmora
