#pragma once

#include "error.h"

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

bool decode(const QJsonValue &value, TonePreset &out, QString &error);
// Strict: a body that is not an array of complete presets is an error as a whole.
Result<std::vector<TonePreset>> decodeToneList(const QByteArray &body);

} // namespace velmora
