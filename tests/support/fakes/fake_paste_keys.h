#pragma once

#include "platform/desktop/paste_keys.h"

#include <QStringList>

#include <optional>

// Records the paste chords; the focused window's class is what the test sets.
class FakePasteKeys final : public velmora::PasteKeys
{
public:
    QString windowClass;
    QStringList chords;
    std::optional<QString> failure;

    QCoro::Task<QString> focusedWindowClass() override { co_return windowClass; }
    QCoro::Task<std::expected<void, QString>> sendChord(QString chord) override
    {
        chords.append(chord);
        if (failure)
            co_return std::unexpected(*failure);
        co_return {};
    }
};
