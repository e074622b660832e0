/*
 * Makes, reads, compares and publishes the service's key with libsodium and POSIX calls. A key
 * comes either from a descriptor handed over by the launching app (readKeyFromFd) or from newKey.
 * In the second case publishKey writes it, with the server's URL and pid, into a private file
 * under publishedPath. For /local/handshake, plausibleNonce screens the nonce and proofFor answers
 * it with an HMAC tied to the listening port.
 */
#include "service_key.h"

#include <sodium.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace devserver {

// Reads 256 bytes at a time until a line break, the end of input, or at least 4096 bytes. A read
// interrupted by a signal is retried. The descriptor is closed on every path, including a read
// error.
std::expected<std::string, std::string> readKeyFromFd(int fd)
{
    std::string key;
    char buffer[256];
    while (key.size() < 4096) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd);
            return std::unexpected("cannot read the key from descriptor " + std::to_string(fd) +
                                   ": " + reason);
        }
        if (n == 0)
            break;
        key.append(buffer, std::size_t(n));
        if (key.find('\n') != std::string::npos)
            break;
    }
    ::close(fd);
    // Only the first line counts: "abc\r\nxyz" becomes "abc", and anything read past the break is
    // dropped.
    if (const auto end = key.find_first_of("\r\n"); end != std::string::npos)
        key.resize(end);
    // Length is checked after trimming, so 4096 bytes with no line break still fail the 1024
    // limit.
    if (key.size() < kMinKeyChars || key.size() > 1024)
        return std::unexpected("the key on descriptor " + std::to_string(fd) + " has " +
                               std::to_string(key.size()) + " characters; it needs " +
                               std::to_string(kMinKeyChars) + " to 1024");
    // Every byte must lie in 0x21..0x7e. A space, a control character or any byte from 0x7f up is
    // refused.
    for (const unsigned char c : key)
        if (c <= 0x20 || c >= 0x7f)
            return std::unexpected("the key holds a character that is not printable ASCII");
    return key;
}

std::string newKey()
{
    // 32 random bytes become 64 hex digits. The buffer's 65th byte takes the terminating zero that
    // sodium_bin2hex writes, which the returned string leaves out.
    unsigned char bytes[32];
    randombytes_buf(bytes, sizeof bytes);
    char hex[65];
    sodium_bin2hex(hex, sizeof hex, bytes, sizeof bytes);
    return std::string(hex, 64);
}

bool sameKey(std::string_view a, std::string_view b)
{
    // Keys of different lengths never match, and neither does an empty key, so two empty strings
    // do not count as the same key.
    if (a.size() != b.size() || a.empty())
        return false;
    return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string proofFor(std::string_view key, int port, std::string_view nonce)
{
    // For port 8080 and nonce "ab12..." the signed message is
    // "velmora-local-service:8080:ab12...". The incremental HMAC state accepts a key of any
    // length.
    const std::string message =
        "velmora-local-service:" + std::to_string(port) + ":" + std::string(nonce);
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state state;
    crypto_auth_hmacsha256_init(&state, reinterpret_cast<const unsigned char *>(key.data()),
                                key.size());
    crypto_auth_hmacsha256_update(&state, reinterpret_cast<const unsigned char *>(message.data()),
                                  message.size());
    crypto_auth_hmacsha256_final(&state, mac);
    // 2 * 32 + 1 = 65 bytes: 64 lower-case hex digits plus the terminator.
    char hex[2 * sizeof mac + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return std::string(hex, 2 * sizeof mac);
}

bool plausibleNonce(std::string_view nonce)
{
    // Accepts both upper- and lower-case hex. A 31-digit nonce, a 129-digit one, or one holding a
    // character such as 'g' is refused.
    if (nonce.size() < 32 || nonce.size() > 128)
        return false;
    for (const char c : nonce)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    return true;
}

std::string publishedPath(int port)
{
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    // A missing or relative XDG_RUNTIME_DIR gives an empty path, which publishKey turns into an
    // error.
    if (!runtime || runtime[0] != '/')
        return {};
    return std::string(runtime) + "/velmora/service-" + std::to_string(port) + ".json";
}

std::expected<std::string, std::string> publishKey(int port, const std::string &baseUrl,
                                                   const std::string &key)
{
    const std::string path = publishedPath(port);
    if (path.empty())
        return std::unexpected(
            std::string("XDG_RUNTIME_DIR is not set, so there is no private place to publish "
                        "the service's key; set it, or let the app start the service"));
    const std::string folder = path.substr(0, path.rfind('/'));
    // Creates only the last folder, with mode 0700. A folder that already exists is accepted here
    // and checked on the next line.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected("cannot make " + folder + ": " + std::strerror(errno));
    struct stat info
    {
    };
    // lstat does not follow links, so a symlink in the folder's place fails S_ISDIR. The folder
    // must also belong to the effective user.
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return std::unexpected(folder + " is not a folder of this user");
    // Any group or other permission bit is cleared by setting the mode back to 0700.
    if ((info.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return std::unexpected("cannot make " + folder + " private: " + std::strerror(errno));

    const QJsonObject record{{"url", QString::fromStdString(baseUrl)},
                             {"secret", QString::fromStdString(key)},
                             {"pid", qint64(::getpid())}};
    const QByteArray text = QJsonDocument(record).toJson(QJsonDocument::Compact) + '\n';
    // The temporary name includes the pid, and O_NOFOLLOW refuses to open it through a symlink.
    // Once rename succeeds, readers of the path see either the previous file or the complete new
    // one.
    const std::string temporary = path + ".tmp-" + std::to_string(::getpid());
    const int fd =
        ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return std::unexpected("cannot write " + temporary + ": " + std::strerror(errno));
    // fchmod sets 0600 even when an existing temporary file kept wider bits through O_TRUNC. A
    // short write counts as a failure.
    const bool written = ::fchmod(fd, 0600) == 0 &&
                         ::write(fd, text.constData(), std::size_t(text.size())) == text.size();
    const bool closed = ::close(fd) == 0;
    // The reason is taken from errno before unlink can change it, and the temporary file is
    // removed on any failure.
    if (!written || !closed || ::rename(temporary.c_str(), path.c_str()) != 0) {
        const std::string reason = std::strerror(errno);
        ::unlink(temporary.c_str());
        return std::unexpected("cannot write " + path + ": " + reason);
    }
    return path;
}

} // namespace devserver
