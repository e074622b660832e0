#include "voice/model_store.h"

#include "backend/cancellable_wait.h"
#include "backend/cancellation.h"
#include "next_signal.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <optional>
#include <utility>

namespace velmora {

namespace {

// Checksums as whisper.cpp's model list publishes them. The quantised base model has none
// there; it is checked by its size and, when loaded, by the engine's reading of its structure.
const QList<SpeechModelVariant> kCatalogue = {
    {QStringLiteral("base"), QStringLiteral("Base (multilingual)"), 142LL << 20,
     "465707469ff3a37a2b9b8d8f89f2f99de7299dac"},
    {QStringLiteral("tiny"), QStringLiteral("Tiny (multilingual, fastest)"), 75LL << 20,
     "bd577a113a864445d4c299885e0cb97d4ba92b5f"},
    {QStringLiteral("base.en"), QStringLiteral("Base (English only)"), 142LL << 20,
     "137c40403d78fd54d454da0f9bd998f78703390c"},
    {QStringLiteral("small"), QStringLiteral("Small (multilingual, most accurate, slower)"),
     466LL << 20, "55356645c2b361a969dfd0ef2c5a50d530afd8d5"},
    {QStringLiteral("base-q5_1"),
     QStringLiteral("Base, quantised (multilingual, smaller)"),
     57LL << 20,
     {}},
};

QByteArray sha1Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha1);
    if (!hash.addData(&file))
        return {};
    return hash.result().toHex();
}

// The SHA-1 of a file in hex, worked out off the UI thread; nothing when `cancel` fires first (the
// hashing then runs to its end unread). The wait ends inside the cancellation, so a store being
// destroyed leaves no coroutine waiting for the thread pool.
QCoro::Task<std::optional<QByteArray>> hashOffThread(QString path,
                                                     std::shared_ptr<Cancellation> cancel)
{
    QFutureWatcher<QByteArray> hashing;
    hashing.setFuture(QtConcurrent::run(sha1Of, path));
    auto finishing = waitFor(&hashing, &QFutureWatcherBase::finished, std::move(cancel));
    if (!co_await std::move(finishing))
        co_return std::nullopt;
    co_return hashing.result();
}

QString stampPath(const QString &modelPath)
{
    return modelPath + QStringLiteral(".verified");
}

// What the stamp beside a checked model records: size and modification time when it was
// checked. A file changed since then is checked again.
QByteArray stampFor(const QFileInfo &info)
{
    return QByteArray::number(info.size()) + ' ' +
           QByteArray::number(info.lastModified().toMSecsSinceEpoch());
}

} // namespace

struct ModelStore::Flight
{
    SignalRelay done; // fired once `result` is set
    std::optional<std::expected<QString, QString>> result;
    // Fired by cancel() and the store's destructor: the flight's waits end inside that call.
    std::shared_ptr<Cancellation> cancel = std::make_shared<Cancellation>();
    QPointer<QNetworkReply> reply;
    std::shared_ptr<QFile> part; // the partial file while it is being written

    // Ends the writing of the partial file: flushed and closed, removed when nothing was
    // received.
    bool cancelled() const { return cancel->isCancelled(); }

    void closePart()
    {
        if (!part || !part->isOpen())
            return;
        part->flush();
        const bool empty = part->size() == 0;
        part->close();
        if (empty)
            part->remove();
    }
};

const QList<SpeechModelVariant> &speechModelCatalogue()
{
    return kCatalogue;
}

QUrl defaultSpeechModelBaseUrl()
{
    return QUrl(QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main"));
}

QUrl speechModelBaseUrl(const QString &setting)
{
    const QUrl url(setting, QUrl::StrictMode);
    if (url.isValid() && !url.host().isEmpty() &&
        (url.scheme() == u"https" || url.scheme() == u"http"))
        return url;
    return defaultSpeechModelBaseUrl();
}

QString speechModelChoice(const QString &setting)
{
    for (const SpeechModelVariant &variant : kCatalogue)
        if (variant.id == setting)
            return setting;
    return QString::fromLatin1(kDefaultSpeechModel);
}

ModelStore::ModelStore(QNetworkAccessManager &network, QString folder, QUrl baseUrl,
                       QList<SpeechModelVariant> catalogue, QObject *parent)
    : QObject(parent), m_network(network), m_folder(std::move(folder)),
      m_baseUrl(std::move(baseUrl)), m_catalogue(std::move(catalogue))
{
}

ModelStore::~ModelStore()
{
    abortFlights(false);
}

QString ModelStore::defaultFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/models");
}

QString ModelStore::modelPath(const QString &variantId) const
{
    return m_folder + u'/' + QStringLiteral("ggml-%1.bin").arg(variantId);
}

int ModelStore::percent() const
{
    return m_total > 0 ? int(m_received * 100 / m_total) : 0;
}

void ModelStore::setProgress(qint64 received, qint64 total)
{
    m_received = received;
    m_total = total;
    Q_EMIT progressChanged();
}

void ModelStore::setDownloading(bool on)
{
    if (m_downloading == on)
        return;
    m_downloading = on;
    Q_EMIT downloadingChanged();
}

void ModelStore::cancel()
{
    abortFlights(true);
}

void ModelStore::abortFlights(bool notify)
{
    // Taken out first: a caller that resumes and asks again starts a flight of its own.
    const auto flights = std::exchange(m_flights, {});
    for (const auto &[id, flight] : flights) {
        // Synchronous: no byte arrives after it, and the partial file is closed before a new
        // download may open it.
        if (flight->reply)
            flight->reply->abort();
        flight->closePart();
        flight->result = std::unexpected(QStringLiteral("Cancelled."));
        // The flight's own coroutines resume inside this call, see it cancelled and end, freeing
        // the reply; they touch nothing of the store.
        flight->cancel->cancel();
        flight->done.fire(); // each waiting caller resumes from the event loop
    }
    if (notify && !flights.empty())
        setDownloading(false);
}

QCoro::Task<bool> ModelStore::storedCopyIsGood(SpeechModelVariant variant, FlightPtr flight)
{
    const QString path = modelPath(variant.id);
    const QFileInfo info(path);
    if (!info.isFile())
        co_return false;
    QFile stamp(stampPath(path));
    if (stamp.open(QIODevice::ReadOnly) && stamp.readAll() == stampFor(info))
        co_return true;
    stamp.close();
    // Placed by hand, or changed since it was checked: check it now (off the UI thread).
    bool good = true;
    if (!variant.sha1.isEmpty()) {
        auto hashing = hashOffThread(path, flight->cancel);
        const std::optional<QByteArray> actual = co_await std::move(hashing);
        if (!actual) // cancelled: the store may be gone; another check may be running
            co_return false;
        good = *actual == variant.sha1;
    }
    if (good) {
        if (stamp.open(QIODevice::WriteOnly | QIODevice::Truncate))
            stamp.write(stampFor(info));
    } else {
        QFile::remove(path);
        QFile::remove(stampPath(path));
    }
    co_return good;
}

QCoro::Task<std::expected<QString, QString>> ModelStore::ensureModel(QString variantId)
{
    const auto found = std::find_if(m_catalogue.cbegin(), m_catalogue.cend(),
                                    [&](const SpeechModelVariant &v) { return v.id == variantId; });
    if (found == m_catalogue.cend())
        co_return std::unexpected(
            QStringLiteral("There is no speech model called \"%1\".").arg(variantId));
    FlightPtr flight;
    if (const auto it = m_flights.find(variantId); it != m_flights.end()) {
        flight = it->second;
    } else {
        flight = std::make_shared<Flight>();
        m_flights.emplace(variantId, flight);
        fly(*found, flight); // runs on by itself; it lands the flight when done
    }
    // The flight is shared with this frame, so its signal reaches us even after the store
    // is gone.
    while (!flight->result) {
        auto landed = nextSignal(&flight->done, &SignalRelay::fired);
        co_await std::move(landed);
    }
    // A copy: QCoro's return_value moves from an lvalue, and other callers read it too.
    std::expected<QString, QString> result = *flight->result;
    co_return result;
}

QCoro::Task<> ModelStore::fly(SpeechModelVariant variant, FlightPtr flight)
{
    auto checking = storedCopyIsGood(variant, flight);
    const bool stored = co_await std::move(checking);
    if (flight->cancelled())
        co_return;
    if (stored) {
        land(variant.id, flight, modelPath(variant.id));
        co_return;
    }
    auto downloading = download(variant, flight);
    const auto downloaded = co_await std::move(downloading);
    if (flight->cancelled())
        co_return;
    if (!downloaded)
        land(variant.id, flight, std::unexpected(downloaded.error()));
    else
        land(variant.id, flight, modelPath(variant.id));
}

void ModelStore::land(const QString &variantId, const FlightPtr &flight,
                      std::expected<QString, QString> result)
{
    if (const auto it = m_flights.find(variantId); it != m_flights.end() && it->second == flight)
        m_flights.erase(it);
    flight->result = std::move(result);
    flight->done.fire();
}

QCoro::Task<std::expected<void, QString>> ModelStore::download(SpeechModelVariant variant,
                                                               FlightPtr flight)
{
    QPointer<ModelStore> self(this);
    if (!QDir().mkpath(m_folder))
        co_return std::unexpected(QStringLiteral("The folder %1 cannot be created.").arg(m_folder));

    const QString finalPath = modelPath(variant.id);
    const QString partPath = finalPath + QStringLiteral(".part");
    QUrl url = m_baseUrl;
    url.setPath(url.path() + u'/' + variant.fileName());
    const QString address = url.toDisplayString();
    const auto failure = [&address](const QString &why) {
        return std::unexpected(QStringLiteral("The speech model could not be downloaded from "
                                              "%1: %2. Check the connection and try again.")
                                   .arg(address, why));
    };

    auto part = flight->part = std::make_shared<QFile>(partPath);
    if (!part->open(QIODevice::ReadWrite))
        co_return std::unexpected(QStringLiteral("%1 cannot be written.").arg(partPath));
    qint64 offset = part->size();

    QNetworkRequest request(url);
    request.setTransferTimeout(30'000);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    if (offset > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(offset) + '-');

    setDownloading(true);
    setProgress(offset, variant.approxBytes);
    std::unique_ptr<QNetworkReply> reply(m_network.get(request));

    // Where the body starts writing, decided from the status when the headers arrive: a 206
    // continues the partial file, anything else starts it over.
    auto writeFailed = std::make_shared<bool>(false);
    auto total = std::make_shared<qint64>(-1);
    auto started = std::make_shared<bool>(false);
    QNetworkReply *raw = reply.get();
    const auto begin = [raw, part, total, started, &offset] {
        const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        // Redirects (the default host sends downloads to its CDN) and error pages leave the
        // partial file alone.
        if (*started || (status != 200 && status != 206))
            return;
        *started = true;
        const QByteArray range = raw->rawHeader("Content-Range");
        const qint64 length = raw->header(QNetworkRequest::ContentLengthHeader).toLongLong();
        if (status == 206 && range.startsWith("bytes " + QByteArray::number(offset) + '-')) {
            const qsizetype slash = range.indexOf('/');
            *total = slash > 0 && range.mid(slash + 1) != "*" ? range.mid(slash + 1).toLongLong()
                                                              : offset + length;
            part->seek(offset);
        } else {
            offset = 0;
            part->resize(0);
            part->seek(0);
            *total = length > 0 ? length : -1;
        }
    };
    QObject::connect(raw, &QNetworkReply::metaDataChanged, raw, begin);
    flight->reply = raw;
    QObject::connect(
        raw, &QNetworkReply::readyRead, raw, [self, raw, part, writeFailed, total, begin, variant] {
            const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            if (status != 200 && status != 206)
                return; // an error page, not the model
            begin();
            const QByteArray bytes = raw->readAll();
            if (part->write(bytes) != bytes.size()) {
                *writeFailed = true;
                raw->abort();
                return;
            }
            if (self)
                self->setProgress(part->pos(), *total > 0 ? *total : variant.approxBytes);
        });

    if (!raw->isFinished()) {
        // Ends inside cancel() or the store's destructor, which abort the reply first.
        auto finishing = waitFor(raw, &QNetworkReply::finished, flight->cancel);
        co_await std::move(finishing);
    }
    // Cancelled: the store closed the partial file (and may be gone), and a new download may
    // own that file by now.
    if (flight->cancelled())
        co_return std::unexpected(QStringLiteral("Cancelled."));
    flight->reply = nullptr;
    setDownloading(false);
    flight->closePart();
    const int status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (*writeFailed)
        co_return std::unexpected(
            QStringLiteral("%1 cannot be written (is the disk full?).").arg(partPath));
    if (status == 416) {
        // The partial file is not a prefix the server recognises: start over next time.
        QFile::remove(partPath);
        co_return failure(QStringLiteral("the server refused to resume the download"));
    }
    if (raw->error() != QNetworkReply::NoError) {
        if (status >= 400)
            co_return failure(QStringLiteral("the server answered %1").arg(status));
        co_return failure(raw->errorString());
    }
    if (status != 200 && status != 206)
        co_return failure(QStringLiteral("the server answered %1").arg(status));

    const qint64 size = QFileInfo(partPath).size();
    if (*total > 0 && size != *total)
        co_return failure(
            QStringLiteral("the transfer stopped after %1 of %2 bytes").arg(size).arg(*total));
    if (!variant.sha1.isEmpty()) {
        auto hashing = hashOffThread(partPath, flight->cancel);
        const std::optional<QByteArray> actual = co_await std::move(hashing);
        if (!actual)
            co_return std::unexpected(QStringLiteral("Cancelled."));
        if (*actual != variant.sha1) {
            QFile::remove(partPath);
            co_return failure(QStringLiteral("the file received is damaged (its checksum does "
                                             "not match) and was deleted"));
        }
    }
    QFile::remove(finalPath);
    QFile::remove(stampPath(finalPath));
    if (!QFile::rename(partPath, finalPath))
        co_return std::unexpected(QStringLiteral("%1 cannot be written.").arg(finalPath));
    QFile stamp(stampPath(finalPath));
    if (stamp.open(QIODevice::WriteOnly | QIODevice::Truncate))
        stamp.write(stampFor(QFileInfo(finalPath)));
    setProgress(size, size);
    co_return {};
}

} // namespace velmora
