#include "platform/desktop/portal_screen_capture.h"

#include "platform/desktop/portal_request.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QStandardPaths>
#include <QUrl>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace velmora {

PortalScreenCapture::PortalScreenCapture(QDBusConnection bus)
    : PortalScreenCapture(std::move(bus), Options{})
{
}

PortalScreenCapture::PortalScreenCapture(QDBusConnection bus, Options options)
    : m_bus(std::move(bus)), m_options(std::move(options))
{
    if (m_options.temporaryFolders.isEmpty()) {
        m_options.temporaryFolders << QDir::tempPath();
        const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
        if (!runtime.isEmpty())
            m_options.temporaryFolders << runtime;
    }
}

bool PortalScreenCapture::isTemporary(const QString &file) const
{
    const QFileInfo info(file);
    if (info.ownerId() != ::getuid())
        return false;
    const QString folder = info.canonicalPath();
    for (const QString &temporary : m_options.temporaryFolders) {
        const QString canonical = QFileInfo(temporary).canonicalFilePath();
        if (!canonical.isEmpty() &&
            (folder == canonical || folder.startsWith(canonical + u'/')))
            return true;
    }
    return false;
}

QCoro::Task<std::expected<void, QString>> PortalScreenCapture::captureToPng(QString path)
{
    const QVariantMap options{{u"interactive"_s, false}, {u"modal"_s, false}};
    auto call = portal::request(m_bus, u"org.freedesktop.portal.Screenshot"_s, u"Screenshot"_s,
                                {QString()}, options, m_options.timeout);
    const auto answer = co_await std::move(call);
    if (!answer) {
        switch (answer.error().kind) {
        case portal::Error::Kind::Unavailable:
            co_return std::unexpected(u"Screenshots need the desktop's screenshot portal "
                                      u"(xdg-desktop-portal), which is not running"_s);
        case portal::Error::Kind::Denied:
            co_return std::unexpected(u"The screenshot was not allowed"_s);
        case portal::Error::Kind::Failed:
            co_return std::unexpected(u"The screenshot failed: "_s + answer.error().message);
        }
    }
    const QUrl uri(answer->value(u"uri"_s).toString());
    if (!uri.isLocalFile())
        co_return std::unexpected(u"The screenshot portal answered no file"_s);
    const QString file = uri.toLocalFile();
    const QImage image(file);
    const bool temporary = isTemporary(file);
    if (temporary)
        QFile::remove(file);
    if (image.isNull())
        co_return std::unexpected(u"The screenshot could not be read"_s);
    if (!image.save(path, "PNG"))
        co_return std::unexpected(u"Cannot write "_s + path);
    co_return {};
}

} // namespace velmora
