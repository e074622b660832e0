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

    // A copy: GCC 12 in C++23 mode moves a member named alone in co_return.
    QCoro::Task<QString> focusedWindowClass() override { co_return QString(windowClass); }
    QCoro::Task<std::expected<void, QString>> sendChord(QString chord) override
    {
        chords.append(chord);
        if (failure)
            co_return std::unexpected(*failure);
        co_return {};
    }
};
