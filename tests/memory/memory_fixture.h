#pragma once

#include "backend/records.h"
#include "client_fixture.h"
#include "local_service.h"
#include "memory/memory_controller.h"
#include "memory/memory_node.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>
#include <numeric>
#include <vector>

namespace velmora::testing {

using namespace Qt::StringLiterals;

inline KnowledgeNode nodeFromJson(const QByteArray &json)
{
    KnowledgeNode node;
    QString error;
    if (!decode(QJsonDocument::fromJson(json).object(), node, error))
        qFatal("bad node fixture: %s", qPrintable(error));
    return node;
}

inline std::vector<memory::MemoryItem> itemsFromJson(const QByteArray &json)
{
    std::vector<memory::MemoryItem> items;
    for (const QJsonValue &v : QJsonDocument::fromJson(json).array())
        items.emplace_back(nodeFromJson(QJsonDocument(v.toObject()).toJson()));
    return items;
}

// A small graph as the service sends it: two people (one related to a project), a fact, a
// project, a concept and a session that the screen leaves out.
inline const QByteArray kSmallGraph = R"({"nodes":[
    {"id":"person:maya_chen","type":"person","name":"Maya Chen","content":"Design lead.","mentions":17},
    {"id":"fact:standup","type":"fact","name":"Daily stand-up","content":"At 09:30."},
    {"id":"person:sam","type":"person","name":"Sam Okafor","mentions":1},
    {"id":"project:port","type":"project","name":"Velmora for Linux","aliases":["the port"]},
    {"id":"concept:local_first","type":"concept","name":"Local-first software"},
    {"id":"session:welcome","type":"session","name":"Welcome conversation"}
  ],"edges":[]})";

inline QByteArray detailJson(const QByteArray &id, const QByteArray &name,
                             const QByteArray &extra = {})
{
    return "{\"id\":\"" + id + "\",\"name\":\"" + name + "\"" + extra + "}";
}

// The controller on a client pointed at a scripted service (`client.fake`), signed in.
struct MemoryRig
{
    MemoryRig() { client.signIn(); }

    // The path as it goes on the wire (Qt writes "_", "-" and "." unescaped).
    QByteArray nodePath(const QString &id) const
    {
        return QUrl(u"/api/graph/node/"_s + APIClient::escapeNodeId(id).value_or(QString()))
            .toEncoded();
    }
    void serveGraph(const QByteArray &json = kSmallGraph)
    {
        client.fake.enqueue("GET", "/api/graph", FakeService::Response::json(200, json));
    }
    bool load()
    {
        QCoro::waitFor(controller.loadAllNodesAndWait());
        return controller.listState() != MemoryController::ListState::Loading;
    }
    // The list's ids, in the order shown.
    QStringList shownIds() const
    {
        QStringList ids;
        MemoryListModel *list = const_cast<MemoryController &>(controller).nodes();
        for (int row = 0; row < list->rowCount(); ++row)
            ids << list->index(row).data(MemoryListModel::IdRole).toString();
        return ids;
    }

    ClientFixture client;
    MemoryController controller{*client.api};
};

#ifdef VELMORA_DEVSERVER_PATH
// The real local agent service, and a client signed up there as Ada Lovelace, whose new
// account comes with the service's seeded memory.
struct SeededService
{
    // An empty text on success, else the reason.
    QString start()
    {
        if (const QString failure = server.start(); !failure.isEmpty())
            return failure;
        client = std::make_unique<ClientFixture>(std::chrono::seconds(15), server.baseUrl());
        const auto user = QCoro::waitFor(client->api->signup(
            u"ada@example.org"_s, u"long password 1"_s, u"Ada Lovelace"_s, u"Nova"_s));
        return user ? QString() : u"sign-up failed: "_s + user.error().description();
    }
    APIClient &api() { return *client->api; }

    LocalService server{QStringLiteral(VELMORA_DEVSERVER_PATH)};
    std::unique_ptr<ClientFixture> client;
};
#endif

} // namespace velmora::testing
