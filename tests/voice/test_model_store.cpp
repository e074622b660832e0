// The model download against a loopback server: progress, resuming after a cut, checksum and
// size checks, failures that name the address, and a stored copy that no longer matches.
#include "fake_service.h"
#include "voice/model_store.h"

#include <QCryptographicHash>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

using namespace velmora;
using velmora::testing::FakeService;

namespace {

// The request path for the "test" variant under the default base: the base ends in /models and the
// file name matches finalPath().
const QByteArray kPath = "/models/ggml-test.bin";

// 300,000 pseudo-random bytes from a fixed seed, so every call returns the same data;
// refusesWhatDoesNotMatch_data relies on this to damage a copy by one bit.
QByteArray modelBytes()
{
    QByteArray bytes(300'000, Qt::Uninitialized);
    QRandomGenerator generator(7);
    for (auto &b : bytes)
        b = char(generator.bounded(256));
    return bytes;
}

// A missing or unreadable file reads as empty, which fails any comparison with real content.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sends the body as two chunks: the first 100,000 bytes, then the rest. cancelledMidTransfer waits
// for exactly that first chunk, and a body shorter than 100,000 bytes leaves the second chunk
// empty.
FakeService::Response whole(const QByteArray &body)
{
    FakeService::Response response;
    response.chunks = {body.left(100'000), body.mid(100'000)};
    return response;
}

} // namespace

class ModelStoreTest : public QObject
{
    Q_OBJECT

private:
    QByteArray m_bytes = modelBytes();
    // One directory for the whole test object; init removes its files before each test.
    QTemporaryDir m_dir;
    QNetworkAccessManager m_network;
    // Replaced in init, so each test gets its own FakeService.
    std::unique_ptr<FakeService> m_service;
    // Assigning a new store in makeStore destroys the previous one; cancelledMidTransfer resets it
    // to destroy a store mid-download.
    std::unique_ptr<ModelStore> m_store;

    // Defaults are the SHA-1 hex of m_bytes and the service's address with its path set to /models
    // (an absolute path in resolved() replaces the base's path). The single variant "test"
    // declares 300,000 bytes.
    ModelStore &makeStore(QUrl base = {}, QByteArray sha1 = {})
    {
        if (sha1.isEmpty())
            sha1 = QCryptographicHash::hash(m_bytes, QCryptographicHash::Sha1).toHex();
        if (base.isEmpty())
            base = m_service->baseUrl().resolved(QUrl(QStringLiteral("/models")));
        m_store = std::make_unique<ModelStore>(
            m_network, m_dir.path(), base,
            QList<SpeechModelVariant>{
                {QStringLiteral("test"), QStringLiteral("Test"), qint64(m_bytes.size()), sha1}});
        return *m_store;
    }
    QString finalPath() const { return m_dir.filePath(QStringLiteral("ggml-test.bin")); }
    // The partial download sits beside the final file with a .part suffix.
    QString partPath() const { return finalPath() + QStringLiteral(".part"); }

private Q_SLOTS:
    // Clears the final, partial and .verified files, so no earlier test leaves a model to find or
    // a part to resume.
    void init()
    {
        QVERIFY(m_dir.isValid());
        QFile::remove(finalPath());
        QFile::remove(partPath());
        QFile::remove(finalPath() + QStringLiteral(".verified"));
        m_service = std::make_unique<FakeService>();
    }

    void downloadsOnceWithProgress()
    {
        ModelStore &store = makeStore();
        m_service->enqueue("GET", kPath, whole(m_bytes));
        QList<qint64> received;
        // Samples receivedBytes at each progressChanged; the checks below need at least two
        // samples, never decreasing, with the last at 300,000.
        connect(&store, &ModelStore::progressChanged, this,
                [&] { received.append(store.receivedBytes()); });
        QSignalSpy downloading(&store, &ModelStore::downloadingChanged);

        // QCoro::waitFor runs an event loop until the task finishes; the result converts to false
        // on failure and then carries error().
        const auto path = QCoro::waitFor(store.ensureModel(QStringLiteral("test")));
        QVERIFY2(path, path ? "" : qPrintable(path.error()));
        QCOMPARE(*path, finalPath());
        QCOMPARE(readFile(finalPath()), m_bytes);
        QVERIFY(!QFile::exists(partPath()));
        QVERIFY(received.size() >= 2);
        QVERIFY(std::is_sorted(received.begin(), received.end()));
        QCOMPARE(received.last(), qint64(m_bytes.size()));
        QCOMPARE(store.totalBytes(), qint64(m_bytes.size()));
        QCOMPARE(store.percent(), 100);
        QCOMPARE(downloading.count(), 2);

        // Stored and checked: the next call does not download.
        QVERIFY(QCoro::waitFor(store.ensureModel(QStringLiteral("test"))));
        QCOMPARE(m_service->count("GET", kPath), 1);
    }

    void resumesAfterACut()
    {
        ModelStore &store = makeStore();
        FakeService::Response cut = whole(m_bytes);
        // The connection drops after 120,000 of the 300,000 bytes.
        cut.cutAfterBytes = 120'000;
        m_service->enqueue("GET", kPath, cut);
        const auto failed = QCoro::waitFor(store.ensureModel(QStringLiteral("test")));
        QVERIFY(!failed);
        // chopped(1) drops the base URL's last character before the search, so the check only
        // needs the error to name the server's address.
        QVERIFY2(failed.error().contains(m_service->baseUrl().toString().chopped(1)),
                 qPrintable(failed.error()));
        QVERIFY(failed.error().contains(u"try again"));
        // The partial file is kept for the retry, and never given out as the model.
        QCOMPARE(readFile(partPath()), m_bytes.left(120'000));
        QVERIFY(!QFile::exists(finalPath()));

        // The retry is sent on to another host path, as the default server does, and resumes
        // there.
        FakeService::Response redirect;
        // The retry of kPath is answered with a redirect, and the rest comes from the new path as
        // a 206 whose Content-Range 120000-299999 of 300000 covers the remaining 180,000 bytes.
        redirect.status = 302;
        redirect.headers = {{"Location", "/cdn/ggml-test.bin"}};
        m_service->enqueue("GET", kPath, redirect);
        FakeService::Response rest;
        rest.status = 206;
        rest.headers = {{"Content-Range", "bytes 120000-299999/300000"}};
        rest.chunks = {m_bytes.mid(120'000)};
        m_service->enqueue("GET", "/cdn/ggml-test.bin", rest);
        const auto path = QCoro::waitFor(store.ensureModel(QStringLiteral("test")));
        QVERIFY2(path, path ? "" : qPrintable(path.error()));
        QCOMPARE(readFile(finalPath()), m_bytes);
        // The first request had no Range; the retry asked kPath for bytes=120000-, and the same
        // Range went to the redirect target.
        const auto requests = m_service->requestsTo("GET", kPath);
        QCOMPARE(requests.size(), 2);
        QVERIFY(!requests[0].hasHeader("range"));
        QCOMPARE(requests[1].header("range"), QByteArray("bytes=120000-"));
        const auto resumed = m_service->requestsTo("GET", "/cdn/ggml-test.bin");
        QCOMPARE(resumed.size(), 1);
        QCOMPARE(resumed[0].header("range"), QByteArray("bytes=120000-"));
    }

    void serverIgnoringTheRangeStartsOver()
    {
        // The .part holds unrelated bytes and the server answers with a whole 200 body, so the
        // store must replace the partial content rather than append to it for the result to equal
        // m_bytes.
        ModelStore &store = makeStore();
        QFile part(partPath());
        QVERIFY(part.open(QIODevice::WriteOnly));
        part.write("stale bytes from another file");
        part.close();
        m_service->enqueue("GET", kPath, whole(m_bytes)); // 200: the whole file again
        QVERIFY(QCoro::waitFor(store.ensureModel(QStringLiteral("test"))));
        QCOMPARE(readFile(finalPath()), m_bytes);
    }

    void refusesWhatDoesNotMatch_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error");
        QByteArray damaged = modelBytes();
        // Flips the lowest bit of byte 1000 and keeps the size at 300,000, so the size check
        // passes and the checksum must catch it.
        damaged[1000] = char(damaged[1000] ^ 0x01);
        QTest::newRow("checksum mismatch") << 200 << damaged << "checksum";
        QTest::newRow("not found") << 404 << QByteArray("Not found") << "answered 404";
        QTest::newRow("server error") << 500 << QByteArray("oops") << "answered 500";
    }

    void refusesWhatDoesNotMatch()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        ModelStore &store = makeStore();
        FakeService::Response response = whole(body);
        response.status = status;
        m_service->enqueue("GET", kPath, response);
        const auto result = QCoro::waitFor(store.ensureModel(QStringLiteral("test")));
        QVERIFY(!result);
        QVERIFY2(result.error().contains(error), qPrintable(result.error()));
        // Every failure names the model's path.
        QVERIFY(result.error().contains(u"/models/ggml-test.bin"));
        QVERIFY(!QFile::exists(finalPath()));
        // A damaged download is not kept to be resumed, and no error page is either.
        QVERIFY(!QFile::exists(partPath()));
        QVERIFY(!store.isDownloading());
    }

    void unreachableServer()
    {
        // Picks a free local port and then closes it, so nothing listens there and the connection
        // is refused.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        const quint16 port = closed.serverPort();
        closed.close();
        const QUrl base(QStringLiteral("http://127.0.0.1:%1/models").arg(port));
        ModelStore &store = makeStore(base);
        const auto result = QCoro::waitFor(store.ensureModel(QStringLiteral("test")));
        QVERIFY(!result);
        QVERIFY2(result.error().contains(
                     QStringLiteral("http://127.0.0.1:%1/models/ggml-test.bin").arg(port)),
                 qPrintable(result.error()));
        QVERIFY(result.error().contains(u"try again"));
    }

    // After one good download the file is cut to 1,000 bytes; the next ensureModel must notice,
    // fetch again (two GETs in all) and end with the full bytes.
    void storedCopyThatChangedIsFetchedAgain()
    {
        ModelStore &store = makeStore();
        m_service->enqueue("GET", kPath, whole(m_bytes));
        QVERIFY(QCoro::waitFor(store.ensureModel(QStringLiteral("test"))));

        // Damaged on disk afterwards (cut short): detected, deleted, downloaded again.
        QFile file(finalPath());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.resize(1000));
        file.close();
        m_service->enqueue("GET", kPath, whole(m_bytes));
        const auto path = QCoro::waitFor(store.ensureModel(QStringLiteral("test")));
        QVERIFY(path);
        QCOMPARE(readFile(finalPath()), m_bytes);
        QCOMPARE(m_service->count("GET", kPath), 2);
    }

    // A correct file already in place passes the check with no request at all.
    void modelPlacedByHandIsCheckedNotFetched()
    {
        ModelStore &store = makeStore();
        QFile file(finalPath());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(m_bytes);
        file.close();
        QVERIFY(QCoro::waitFor(store.ensureModel(QStringLiteral("test"))));
        QCOMPARE(m_service->count("GET", kPath), 0);
    }

    // Two callers asking at once (dictation and meetings at start-up) share one transfer: one
    // request, one writer of the partial file, the same checked model for both.
    void callersAtOnceShareOneDownload()
    {
        ModelStore &store = makeStore();
        FakeService::Response slow = whole(m_bytes);
        // With a 100 ms gap between chunks the transfer is still open while both callers wait.
        slow.closeDelimited = true; // so that the chunks come apart
        slow.chunkDelayMs = 100;
        m_service->enqueue("GET", kPath, slow);
        // Both calls are made before either is awaited.
        auto first = store.ensureModel(QStringLiteral("test"));
        auto second = store.ensureModel(QStringLiteral("test"));
        const auto a = QCoro::waitFor(std::move(first));
        const auto b = QCoro::waitFor(std::move(second));
        QVERIFY2(a, a ? "" : qPrintable(a.error()));
        QVERIFY2(b, b ? "" : qPrintable(b.error()));
        QCOMPARE(*a, finalPath());
        QCOMPARE(*b, finalPath());
        QCOMPARE(m_service->count("GET", kPath), 1);
        QCOMPARE(readFile(finalPath()), m_bytes);
        QVERIFY(!QFile::exists(partPath()));
        QVERIFY(!store.isDownloading());
    }

    // A transfer cut off by cancel() or by the store going (the app quitting): the download
    // ends inside that call, every waiting caller gets "Cancelled.", nothing more is written,
    // and what arrived stays in the partial file, from which the next attempt resumes.
    void cancelledMidTransfer_data()
    {
        QTest::addColumn<bool>("destroyStore");
        QTest::newRow("cancel()") << false;
        QTest::newRow("store destroyed") << true;
    }

    void cancelledMidTransfer()
    {
        QFETCH(bool, destroyStore);
        ModelStore *store = &makeStore();
        FakeService::Response slow = whole(m_bytes);
        slow.closeDelimited = true; // so that the chunks come apart
        // A 2,000 ms gap after the first chunk leaves the transfer waiting at exactly 100,000
        // bytes.
        slow.chunkDelayMs = 2000;
        m_service->enqueue("GET", kPath, slow);
        auto first = store->ensureModel(QStringLiteral("test"));
        auto second = store->ensureModel(QStringLiteral("test"));
        // QTRY_COMPARE runs the loop until the first chunk has been counted.
        QTRY_COMPARE(store->receivedBytes(), qint64(100'000));
        QVERIFY(store->isDownloading());
        // Two callers, one reply: the request was made once.
        QCOMPARE(m_network.findChildren<QNetworkReply *>().size(), 1);
        if (destroyStore) {
            m_store.reset();
        } else {
            QSignalSpy downloading(store, &ModelStore::downloadingChanged);
            store->cancel();
            // One change, to not downloading, emitted inside cancel().
            QCOMPARE(downloading.count(), 1);
            QVERIFY(!store->isDownloading());
        }
        // The download's coroutine has ended, freeing its reply, before the event loop runs
        // again: when the app quits, it never does, and a download left waiting for the loop
        // would stay suspended for good.
        QVERIFY(m_network.findChildren<QNetworkReply *>().isEmpty());
        const auto a = QCoro::waitFor(std::move(first));
        const auto b = QCoro::waitFor(std::move(second));
        QVERIFY(!a && !b);
        QCOMPARE(a.error(), u"Cancelled."_qs);
        QCOMPARE(b.error(), u"Cancelled."_qs);
        // The rest of the answer would have come by now: none of it is written.
        QTest::qWait(2500);
        QCOMPARE(readFile(partPath()), m_bytes.left(100'000));
        QVERIFY(!QFile::exists(finalPath()));

        // A new store (in the cancel() row this also destroys the old one) must resume from the
        // 100,000 bytes on disk: it sends bytes=100000-, and a 206 with the other 200,000 bytes
        // completes the file.
        store = &makeStore();
        FakeService::Response rest;
        rest.status = 206;
        rest.headers = {{"Content-Range", "bytes 100000-299999/300000"}};
        rest.chunks = {m_bytes.mid(100'000)};
        m_service->enqueue("GET", kPath, rest);
        const auto path = QCoro::waitFor(store->ensureModel(QStringLiteral("test")));
        QVERIFY2(path, path ? "" : qPrintable(path.error()));
        QCOMPARE(readFile(finalPath()), m_bytes);
        const auto requests = m_service->requestsTo("GET", kPath);
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests[1].header("range"), QByteArray("bytes=100000-"));
    }

    // Only "test" is in this store's list, so "huge" fails and the error names it.
    void unknownModel()
    {
        ModelStore &store = makeStore();
        const auto result = QCoro::waitFor(store.ensureModel(QStringLiteral("huge")));
        QVERIFY(!result);
        QVERIFY(result.error().contains(u"huge"));
    }

    // speechModelBaseUrl keeps an http or https address with a host, and falls back to the default
    // for an empty, non-http, host-less or unparsable one.
    void settings_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("expectedUrl");
        const QString fallback = defaultSpeechModelBaseUrl().toString();
        QTest::newRow("unset") << QString() << fallback;
        QTest::newRow("mirror") << u"https://mirror.example/whisper"_qs
                                << u"https://mirror.example/whisper"_qs;
        QTest::newRow("local http") << u"http://10.0.0.2:8080/m"_qs << u"http://10.0.0.2:8080/m"_qs;
        QTest::newRow("not http") << u"file:///etc"_qs << fallback;
        QTest::newRow("no host") << u"https://"_qs << fallback;
        QTest::newRow("garbage") << u"::: nope"_qs << fallback;
    }

    // speechModelChoice keeps "small" and returns "base" for a path-like or empty choice; these
    // checks repeat on every row.
    void settings()
    {
        QFETCH(QString, url);
        QFETCH(QString, expectedUrl);
        QCOMPARE(speechModelBaseUrl(url).toString(), expectedUrl);
        QCOMPARE(speechModelChoice(u"small"_qs), u"small"_qs);
        QCOMPARE(speechModelChoice(u"../../etc/passwd"_qs), u"base"_qs);
        QCOMPARE(speechModelChoice(QString()), u"base"_qs);
    }

    // The first entry must be kDefaultSpeechModel, and each sha1 must be empty or 40 characters
    // that fromHex turns into bytes.
    void catalogue()
    {
        // "base" is the default; every published checksum is a SHA-1 in hex.
        const auto &models = speechModelCatalogue();
        QCOMPARE(models.first().id, QString::fromLatin1(kDefaultSpeechModel));
        for (const auto &model : models)
            QVERIFY(model.sha1.isEmpty() ||
                    (model.sha1.size() == 40 && !QByteArray::fromHex(model.sha1).isEmpty()));
    }
};

QTEST_GUILESS_MAIN(ModelStoreTest)
#include "test_model_store.moc"
