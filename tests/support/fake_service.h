#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <deque>
#include <map>

class QTcpSocket;

namespace velmora::testing {

// A scriptable HTTP/1.1 service on a loopback port. Every request is recorded; answers are
// queued per "METHOD /path" and can be split into chunks sent with delays, left hanging,
// or replaced by a dropped connection. Unscripted requests get 404 with a JSON error.
// Like the local agent service, it proves that it holds its key when asked (POST
// /local/handshake); those exchanges are counted apart and not recorded as requests.
class FakeService : public QObject
{
    Q_OBJECT

public:
    struct Request
    {
        QByteArray method;
        QByteArray path;                       // with the query, as sent
        QHash<QByteArray, QByteArray> headers; // lower-case names
        QByteArray body;
        bool hasHeader(const char *name) const { return headers.contains(QByteArray(name)); }
        QByteArray header(const char *name) const { return headers.value(QByteArray(name)); }
    };

    struct Response
    {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QList<QByteArray> chunks;    // the body, written piece by piece
        int chunkDelayMs = 0;        // pause before each chunk after the first
        int initialDelayMs = 0;      // pause before the head
        bool hangAfterBody = false;  // keep the connection open after the last chunk
        bool dropConnection = false; // close without answering
        // Streams end by closing the connection; other answers carry Content-Length and
        // leave the connection open for the next request, as a real server does.
        bool closeDelimited = false;
        // With Content-Length: announce the whole body but send only this many bytes of it,
        // then close (a transfer cut off midway). Negative: send it all.
        int cutAfterBytes = -1;

        static Response json(int status, const QByteArray &body);
        static Response stream(QList<QByteArray> chunks, int delayMs = 0);
    };

    explicit FakeService(QObject *parent = nullptr);
    ~FakeService() override;

    QUrl baseUrl() const;
    // The key it proves it holds (random per instance).
    QByteArray key() const { return m_key; }
    // Answer handshakes with the proof for another key: a listener that is not the service.
    void setProvesKey(bool proves) { m_provesKey = proves; }
    int handshakes() const { return m_handshakes; }
    void enqueue(const QByteArray &method, const QByteArray &path, Response response);
    // Answer every request to this route the same way once the queue for it is empty.
    void setDefault(const QByteArray &method, const QByteArray &path, Response response);

    const QList<Request> &requests() const { return m_requests; }
    int count(const QByteArray &method, const QByteArray &path) const;
    QList<Request> requestsTo(const QByteArray &method, const QByteArray &path) const;
    void clearRequests() { m_requests.clear(); }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Request &request);
    void writeChunks(QTcpSocket *socket, Response response, int index);

    QList<Request> m_requests;
    QByteArray m_key;
    bool m_provesKey = true;
    int m_handshakes = 0;
    std::map<QByteArray, std::deque<Response>> m_queues;
    std::map<QByteArray, Response> m_defaults;
    QHash<QTcpSocket *, QByteArray> m_buffers;
    // Last, so it and its sockets go first while the members their slots use still exist.
    QTcpServer m_server;
};

} // namespace velmora::testing
