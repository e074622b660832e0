#include "file_token_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {

QByteArray encodeTokens(const StoredTokens &tokens)
{
    QJsonObject o;
    if (tokens.accessToken)
        o.insert(QLatin1StringView("accessToken"), *tokens.accessToken);
    if (tokens.refreshToken)
        o.insert(QLatin1StringView("refreshToken"), *tokens.refreshToken);
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

StoredTokens decodeTokens(const QByteArray &data)
{
    const QJsonObject o = QJsonDocument::fromJson(data).object();
    StoredTokens tokens;
    if (o.value(QLatin1StringView("accessToken")).isString())
        tokens.accessToken = o.value(QLatin1StringView("accessToken")).toString();
    if (o.value(QLatin1StringView("refreshToken")).isString())
        tokens.refreshToken = o.value(QLatin1StringView("refreshToken")).toString();
    return tokens;
}

FileTokenStore::FileTokenStore(QString path) : m_path(std::move(path)) {}

QString FileTokenStore::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Velmora/tokens.json");
}

StoredTokens FileTokenStore::read() const
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return decodeTokens(file.readAll());
}

bool FileTokenStore::write(const StoredTokens &tokens) const
{
    const QByteArray data = encodeTokens(tokens);
    const QFileInfo info(m_path);
    if (!QDir().mkpath(info.absolutePath()))
        return false;
    // The temporary file is created with mode 0600 before anything is written to it, then
    // renamed over the old one, so the tokens are never readable by others, not even briefly.
    QByteArray tmpl = QFile::encodeName(m_path) + ".XXXXXX";
    const int fd = ::mkstemp(tmpl.data());
    if (fd < 0)
        return false;
    ::fchmod(fd, S_IRUSR | S_IWUSR);
    qsizetype written = 0;
    while (written < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + written, data.size() - written);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        written += n;
    }
    const bool ok = written == data.size() && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok || ::rename(tmpl.constData(), QFile::encodeName(m_path).constData()) != 0) {
        ::unlink(tmpl.constData());
        return false;
    }
    return true;
}

bool FileTokenStore::remove() const { return !QFile::exists(m_path) || QFile::remove(m_path); }

QCoro::Task<StoredTokens> FileTokenStore::load() { co_return read(); }

void FileTokenStore::save(const QString &accessToken, const QString &refreshToken)
{
    if (!write({accessToken, refreshToken}))
        qWarning("[tokens] could not write the token file");
}

void FileTokenStore::clear()
{
    if (!remove())
        qWarning("[tokens] could not remove the token file");
}

QCoro::Task<> FileTokenStore::flush() { co_return; }

} // namespace velmora
