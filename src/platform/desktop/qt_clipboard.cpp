#include "platform/desktop/qt_clipboard.h"

#include <QClipboard>
#include <QMimeData>

namespace velmora {

std::optional<QString> QtClipboard::text() const
{
    const QMimeData *data = m_clipboard.mimeData(QClipboard::Clipboard);
    if (!data || !data->hasText())
        return std::nullopt;
    return data->text();
}

void QtClipboard::setText(const QString &text)
{
    m_clipboard.clear(QClipboard::Clipboard);
    m_clipboard.setText(text, QClipboard::Clipboard);
}

} // namespace velmora
