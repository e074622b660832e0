#include "graph_seed.h"

#include "json_util.h"
#include "util.h"

#include <QJsonArray>
#include <QJsonObject>

namespace devserver {

namespace {

struct SeedNode
{
    const char *id;
    const char *type;
    const char *name;
    const char *content;
    int mentions;           // 0: none
    const char *entityType; // nullptr: none
    QStringList aliases;
};

} // namespace

void seedGraph(Store &store, const User &user)
{
    std::string selfName = user.displayName;
    if (selfName.empty())
        selfName = user.email.substr(0, user.email.find('@'));
    const std::string learned = isoNow();

    const SeedNode nodes[] = {
        {kSelfNodeId,
         "person",
         selfName.c_str(),
         "The owner of this Velmora account. Works mostly from a Linux laptop and likes to keep "
         "the inbox near zero.",
         42,
         "user",
         {}},
        {"person:maya_chen",
         "person",
         "Maya Chen",
         "Design lead. Weekly one-to-one on Tuesdays; prefers Figma comments over e-mail.",
         17,
         "colleague",
         {"Maya", "M. Chen"}},
        {"person:sam_okafor",
         "person",
         "Sam Okafor",
         "Backend engineer who pairs on the API. Usually answers on Slack within minutes.",
         9,
         "colleague",
         {"Sam"}},
        {"preference:concise_replies",
         "preference",
         "Prefers short answers",
         "Likes replies that lead with the answer and keep to a few sentences.",
         6,
         nullptr,
         {}},
        {"preference:dark_mode",
         "preference",
         "Dark mode everywhere",
         "Uses dark themes in every app and asked for dark screenshots in reports.",
         2,
         nullptr,
         {}},
        {"project:velmora_linux",
         "project",
         "Velmora for Linux",
         "Porting the Velmora desktop assistant to Linux with Qt 6; target: Debian 12.",
         23,
         "project",
         {"Velmora Linux", "the port"}},
        {"project:q3_launch",
         "project",
         "Q3 launch plan",
         "Launch checklist for the third quarter: beta in August, release notes, pricing page.",
         5,
         "project",
         {}},
        {"fact:standup_time",
         "fact",
         "Daily stand-up at 09:30",
         "The team meets every weekday at 09:30 for fifteen minutes.",
         11,
         nullptr,
         {}},
        {"fact:timezone",
         "fact",
         "Works in Central European Time",
         "Most meetings are scheduled between 09:00 and 17:00 Europe/Berlin.",
         3,
         nullptr,
         {}},
        {"decision:sqlite_storage",
         "decision",
         "Keep local data in SQLite",
         "Decided to store local state in SQLite rather than flat JSON files.",
         4,
         nullptr,
         {}},
        {"frustration:flaky_ci",
         "frustration",
         "Flaky CI runs",
         "Loses time re-running CI jobs that fail for reasons unrelated to the change.",
         7,
         nullptr,
         {"CI flakes"}},
        {"concept:local_first",
         "concept",
         "Local-first software",
         "Software that keeps working offline and treats the cloud as a sync target.",
         3,
         nullptr,
         {}},
        {"session:welcome",
         "session",
         "Welcome conversation",
         "The first conversation with the agent after signing up.",
         1,
         nullptr,
         {}},
    };
    for (const auto &n : nodes) {
        QJsonObject data{{"type", n.type},
                         {"name", QString::fromUtf8(n.name)},
                         {"content", QString::fromUtf8(n.content)},
                         {"timestamp", qs(learned)}};
        if (n.mentions > 0)
            data["mentions"] = n.mentions;
        if (n.entityType)
            data["entityType"] = n.entityType;
        if (!n.aliases.isEmpty())
            data["aliases"] = QJsonArray::fromStringList(n.aliases);
        store.upsertNode(user.id, StoredNode{n.id, toJsonLine(data)});
    }

    const StoredEdge edges[] = {
        {kSelfNodeId, "person:maya_chen", "works with", "relationship"},
        {kSelfNodeId, "person:sam_okafor", "works with", "relationship"},
        {kSelfNodeId, "project:velmora_linux", "works on", "involvement"},
        {kSelfNodeId, "project:q3_launch", "owns", "involvement"},
        {kSelfNodeId, "preference:concise_replies", "prefers", "preference"},
        {kSelfNodeId, "preference:dark_mode", "prefers", "preference"},
        {kSelfNodeId, "fact:timezone", "lives in", "fact"},
        {kSelfNodeId, "frustration:flaky_ci", "is frustrated by", "sentiment"},
        {"person:maya_chen", "project:q3_launch", "leads design for", "involvement"},
        {"person:sam_okafor", "project:velmora_linux", "builds", "involvement"},
        {"decision:sqlite_storage", "project:velmora_linux", "applies to", "context"},
        {"frustration:flaky_ci", "project:velmora_linux", "slows down", "context"},
        {"concept:local_first", "decision:sqlite_storage", "motivates", "context"},
        {"fact:standup_time", "person:sam_okafor", "attended by", "context"},
        {"session:welcome", kSelfNodeId, "mentions", "mention"},
    };
    for (const auto &e : edges)
        store.addEdge(user.id, e);
}

} // namespace devserver
