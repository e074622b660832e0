#include "fake_service.h"

#include "backend/local_service_trust.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>

namespace velmora::testing {

namespace {
QByteArray routeKey(const QByteArray &method, const QByteArray &path)
{
    return method + ' ' + path;
}

QByteArray reasonFor(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}
} // namespace

FakeService::Response FakeService::Response::json(int status, const QByteArray &body)
{
    Response r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    r.chunks = {body};
    return r;
}

FakeService::Response FakeService::Response::stream(QList<QByteArray> chunks, int delayMs)
{
    Response r;
    r.status = 200;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.chunks = std::move(chunks);
    r.chunkDelayMs = delayMs;
    r.closeDelimited = true;
    return r;
}

FakeService::FakeService(QObject *parent) : QObject(parent)
{
    m_key = QByteArray::number(QRandomGenerator::global()->generate64(), 16)
                .rightJustified(16, '0')
                .repeated(4);
    connect(&m_server, &QTcpServer::newConnection, this, &FakeService::onNewConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

FakeService::~FakeService()
{
    for (QTcpSocket *socket : m_server.findChildren<QTcpSocket *>())
        socket->disconnect(this);
}

QUrl FakeService::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void FakeService::enqueue(const QByteArray &method, const QByteArray &path, Response response)
{
    m_queues[routeKey(method, path)].push_back(std::move(response));
}

void FakeService::setDefault(const QByteArray &method, const QByteArray &path, Response response)
{
    m_defaults[routeKey(method, path)] = std::move(response);
}

int FakeService::count(const QByteArray &method, const QByteArray &path) const
{
    return static_cast<int>(requestsTo(method, path).size());
}

QList<FakeService::Request> FakeService::requestsTo(const QByteArray &method,
                                                    const QByteArray &path) const
{
    QList<Request> out;
    for (const Request &r : m_requests)
        if (r.method == method && r.path == path)
            out.append(r);
    return out;
}

void FakeService::onNewConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_buffers.remove(socket);
            socket->deleteLater();
        });
    }
}

void FakeService::onReadyRead(QTcpSocket *socket)
{
    QByteArray &buffer = m_buffers[socket];
    buffer += socket->readAll();
    while (true) {
        const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
        if (headEnd < 0)
            return;
        const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
        Request request;
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        qsizetype length = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            request.headers.insert(name, value);
            if (name == "content-length")
                length = value.toLongLong();
        }
        if (buffer.size() < headEnd + 4 + length)
            return;
        request.body = buffer.mid(headEnd + 4, length);
        buffer.remove(0, headEnd + 4 + length);
        if (request.method == "POST" && request.path == "/local/handshake") {
            ++m_handshakes;
            const QByteArray nonce = QJsonDocument::fromJson(request.body)
                                         .object()
                                         .value(u"nonce")
                                         .toString()
                                         .toLatin1();
            const QByteArray proof = LocalServiceTrust::proof(
                m_provesKey ? m_key : QByteArray("some other key of 32 characters."),
                m_server.serverPort(), nonce);
            const QByteArray body = R"({"proof":")" + proof + R"("})";
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                          QByteArray::number(body.size()) + "\r\n\r\n" + body);
            continue;
        }
        m_requests.append(request);
        answer(socket, request);
    }
}

void FakeService::answer(QTcpSocket *socket, const Request &request)
{
    const QByteArray key = routeKey(request.method, request.path);
    Response response;
    auto queue = m_queues.find(key);
    if (queue != m_queues.end() && !queue->second.empty()) {
        response = std::move(queue->second.front());
        queue->second.pop_front();
    } else if (auto d = m_defaults.find(key); d != m_defaults.end()) {
        response = d->second;
    } else {
        response = Response::json(404, R"({"error":"Not found"})");
    }
    if (response.dropConnection) {
        socket->disconnectFromHost();
        return;
    }
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(response.initialDelayMs, this, [this, guard, response] {
        if (!guard)
            return;
        QByteArray head = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' +
                          reasonFor(response.status) + "\r\n";
        for (const auto &h : response.headers)
            head += h.first + ": " + h.second + "\r\n";
        if (!response.closeDelimited) {
            const QByteArray body = response.chunks.join();
            head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n";
            if (response.cutAfterBytes >= 0) {
                guard->write(head + body.left(response.cutAfterBytes));
                guard->flush();
                guard->disconnectFromHost();
                return;
            }
            guard->write(head + body);
            guard->flush();
            return;
        }
        // The body ends when the connection closes, so chunks can be written as they come,
        // like a streamed answer.
        head += "Connection: close\r\n\r\n";
        guard->write(head);
        writeChunks(guard, response, 0);
    });
}

void FakeService::writeChunks(QTcpSocket *socket, Response response, int index)
{
    if (index >= response.chunks.size()) {
        if (!response.hangAfterBody) {
            socket->flush();
            socket->disconnectFromHost();
        }
        return;
    }
    socket->write(response.chunks[index]);
    socket->flush();
    QPointer<QTcpSocket> guard(socket);
    QTimer::singleShot(response.chunkDelayMs, this, [this, guard, response, index] {
        if (guard)
            writeChunks(guard, response, index + 1);
    });
}

} // namespace velmora::testing
