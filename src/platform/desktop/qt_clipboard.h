#pragma once

#include "platform/desktop/clipboard.h"

class QClipboard;

namespace velmora {

// The system clipboard through Qt (X11 CLIPBOARD selection, or the Wayland clipboard).
class QtClipboard final : public Clipboard
{
public:
    explicit QtClipboard(QClipboard &clipboard) : m_clipboard(clipboard) {}

    std::optional<QString> text() const override;
    void setText(const QString &text) override;

private:
    QClipboard &m_clipboard;
};

} // namespace velmora
