/*
 * Builds a new account's memory graph and stores it in one addGraph call. A fixed table of
 * hand-written SeedNode entries is turned into JSON node records via nodeData, each stamped with
 * the same timestamp. A fixed list of edges hangs most of these entries off kSelfNodeId and
 * relates the rest to one another. addGenerated then pads the node list with generated nodes and a
 * few edges until it holds the requested size. The edges name node ids as plain strings, so an id
 * changed in the table must be changed in the edges too.
 */
#include "graph_seed.h"

#include "accounts.h"
#include "json_util.h"
#include "util.h"

#include <QJsonArray>
#include <QJsonObject>

#include <array>

namespace devserver {

namespace {

// One hand-written node; the trailing fields have defaults so most table entries give only id,
// type, name, content and mentions.
struct SeedNode
{
    const char *id;
    const char *type;    // nullptr: none (the app takes the kind from the id)
    const char *name;    // nullptr: none (the app names it from its text or its id)
    const char *content; // stored as "content", or as "text" when `asText`
    int mentions;        // 0: none
    const char *entityType = nullptr;
    QStringList aliases = {};
    bool asText = false;
};

// Keys are written only when their field is set, so an entry can leave "type", "name", "mentions",
// "entityType" or "aliases" out of its JSON; "timestamp" and the content or text key are always
// present.
QJsonObject nodeData(const SeedNode &n, const std::string &learned)
{
    QJsonObject data{{"timestamp", qs(learned)}};
    if (n.type)
        data["type"] = n.type;
    if (n.name)
        data["name"] = QString::fromUtf8(n.name);
    // asText moves the body under "text" instead of "content", so the node has no "content" key at
    // all.
    data[n.asText ? "text" : "content"] = QString::fromUtf8(n.content);
    if (n.mentions > 0)
        data["mentions"] = n.mentions;
    if (n.entityType)
        data["entityType"] = n.entityType;
    if (!n.aliases.isEmpty())
        data["aliases"] = QJsonArray::fromStringList(n.aliases);
    return data;
}

// Generated memories for a large graph: kinds in turn, names and contents from small word
// lists, so that searches find some and not others.
void addGenerated(std::vector<StoredNode> &nodes, std::vector<StoredEdge> &edges, int size,
                  const std::string &learned)
{
    // The kinds rotate with i, one kind per node in turn; with 17 kinds, node 17 gets the same
    // kind as node 0.
    static constexpr std::array kinds{
        "person",  "entity",   "fact",   "preference", "decision", "frustration",
        "project", "location", "memory", "concept",    "document", "event",
        "note",    "task",     "tool",   "file",       "habit"};
    static constexpr std::array adjectives{"Quiet",  "Early",  "Shared", "Weekly", "Remote",
                                           "Urgent", "Long",   "Small",  "Open",   "Late",
                                           "Annual", "Hidden", "Spare"};
    static constexpr std::array nouns{"review",   "budget", "garden",  "invoice",  "sprint",
                                      "roadmap",  "lunch",  "backup",  "contract", "migration",
                                      "workshop", "ticket", "playlist"};
    static constexpr std::array places{"Berlin",  "Lisbon", "Osaka", "Toronto",
                                       "Nairobi", "Lima",   "Oslo"};
    // The loop tests the total node count, seed nodes included, so a size at or below the seed's
    // 25 nodes (such as the default 0) adds nothing; i counts only generated nodes and starts at
    // 0.
    for (int i = 0; int(nodes.size()) < size; ++i) {
        const char *kind = kinds[std::size_t(i) % kinds.size()];
        // Word choices change at different rates (adjective every 3 nodes, noun every 7, place
        // every 11), so names repeat in varied mixes. For i = 22 the kind is kinds[5]
        // "frustration", the adjective adjectives[7] "Small", the noun nouns[3] "invoice" and the
        // place places[2] "Osaka", giving id "frustration:generated_22" and name "Small invoice
        // 22".
        const char *adjective = adjectives[std::size_t(i / 3) % adjectives.size()];
        const char *noun = nouns[std::size_t(i / 7) % nouns.size()];
        const char *place = places[std::size_t(i / 11) % places.size()];
        // The number i makes every generated id unique and keeps it apart from the seed ids.
        const std::string id = std::string(kind) + ":generated_" + std::to_string(i);
        QJsonObject data{
            {"type", kind},
            {"name",
             QStringLiteral("%1 %2 %3").arg(QLatin1String(adjective), QLatin1String(noun)).arg(i)},
            {"content", QStringLiteral("Came up while planning the %1 %2 with the team in %3; "
                                       "the agent keeps it to follow up next time.")
                            .arg(QLatin1String(adjective).toString().toLower(), QLatin1String(noun),
                                 QLatin1String(place))},
            {"timestamp", qs(learned)}};
        // Every fourth node has no mention count; others get 1 to 23, e.g. i = 22 gives 1 + 154 %
        // 23 = 17.
        if (i % 4 != 0)
            data["mentions"] = 1 + (i * 7) % 23;
        // Every fifth node, starting with node 0, gets one alias such as "review #0".
        if (i % 5 == 0)
            data["aliases"] = QJsonArray{QStringLiteral("%1 #%2").arg(QLatin1String(noun)).arg(i)};
        nodes.push_back(StoredNode{id, toJsonLine(data)});
        // nodes[size - 2] is the node pushed just before this one, because this one was just
        // pushed last; i > 0 guarantees that node is itself a generated one.
        if (i > 0 && i % 3 == 0)
            edges.push_back(StoredEdge{id, nodes[nodes.size() - 2].id, "relates to", "context"});
        // Every fiftieth node, node 0 included, is linked from the self node.
        if (i % 50 == 0)
            edges.push_back(StoredEdge{kSelfNodeId, id, "remembers", "involvement"});
    }
}

} // namespace

void seedGraph(Store &store, const User &user, int size)
{
    // The built-in local account has neither a name nor a real address.
    std::string selfName = Accounts::nameToAddress(user);
    // Falls back to "You" so the self node always has a name.
    if (selfName.empty())
        selfName = "You";
    // One timestamp is taken once and shared by every seeded and generated node.
    const std::string learned = isoNow();

    // selfName.c_str() points into the local string, which lives until the function returns, so it
    // stays valid while the table is turned into JSON below.
    const SeedNode seed[] = {
        {kSelfNodeId, "person", selfName.c_str(),
         "The owner of this Velmora account. Works mostly from a Linux laptop and likes to keep "
         "the inbox near zero.",
         42, "user"},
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
        // No type and no name: the app reads both from the id.
        {"person:lena_fischer", "unknown", nullptr,
         "Accountant who files the quarterly VAT return; needs receipts by the 5th.", 2},
        {"entity:notch_panel", "entity", "The notch panel",
         "The small black panel at the top of the screen that shows the agent's answers.", 5},
        {"preference:concise_replies", "preference", "Prefers short answers",
         "Likes replies that lead with the answer and keep to a few sentences.", 6},
        {"preference:dark_mode", "preference", "Dark mode everywhere",
         "Uses dark themes in every app and asked for dark screenshots in reports.", 2},
        {"project:velmora_linux",
         "project",
         "Velmora for Linux",
         "Porting the Velmora desktop assistant to Linux with Qt 6; target: Debian 12.",
         23,
         "project",
         {"Velmora Linux", "the port"}},
        {"project:q3_launch", "project", "Q3 launch plan",
         "Launch checklist for the third quarter: beta in August, release notes, pricing page.", 5,
         "project"},
        {"fact:standup_time", "fact", "Daily stand-up at 09:30",
         "The team meets every weekday at 09:30 for fifteen minutes.", 11},
        {"fact:timezone", "fact", "Works in Central European Time",
         "Most meetings are scheduled between 09:00 and 17:00 Europe/Berlin.", 3},
        // Named by its text, which is longer than a name should be.
        {"fact:coffee_order",
         "fact",
         nullptr,
         "Orders a flat white with oat milk every morning at the café below the office, around "
         "eight.",
         1,
         nullptr,
         {},
         true},
        {"decision:sqlite_storage", "decision", "Keep local data in SQLite",
         "Decided to store local state in SQLite rather than flat JSON files.", 4},
        {"frustration:flaky_ci",
         "frustration",
         "Flaky CI runs",
         "Loses time re-running CI jobs that fail for reasons unrelated to the change.",
         7,
         nullptr,
         {"CI flakes"}},
        {"location:berlin_office",
         "location",
         "Berlin office",
         "Co-working space in Kreuzberg, third floor; badge needed after 18:00.",
         8,
         "office",
         {"the office", "Kreuzberg"}},
        {"memory:first_week", "memory", "First week with the agent",
         "Set up dictation, connected the calendar and asked for a daily summary at 17:00.", 1},
        {"concept:local_first", "concept", "Local-first software",
         "Software that keeps working offline and treats the cloud as a sync target.", 3},
        {"document:design_notes", "document", "Design notes for the notch",
         "Shared document with sizes, colours and the open questions about the notch panel.", 2},
        {"event:beta_launch", "event", "Beta launch party",
         "Friday 29 August at 18:00 in the Berlin office; Maya is bringing the cake.", 3},
        {"note:oat_milk", "note", "Buy oat milk", "Running low; the café sells it by the carton.",
         1},
        {"task:renew_passport", "task", "Renew passport",
         "Passport expires in March; book an appointment at the citizens' office.", 2},
        {"tool:ripgrep",
         "tool",
         "ripgrep",
         "Searches code from the terminal; preferred over grep for large trees.",
         6,
         nullptr,
         {"rg"}},
        {"file:todo_md", "file", "~/notes/todo.md",
         "The plain-text to-do list the user keeps in the home folder.", 4},
        {"habit:morning_run", "habit", "Runs before work",
         "Goes for a 5 km run along the canal three mornings a week.", 2},
        {"session:welcome", "session", "Welcome conversation",
         "The first conversation with the agent after signing up.", 1},
    };
    // Nodes keep the table's order, so the seed part always comes first and the self node is the
    // first node.
    std::vector<StoredNode> nodes;
    for (const auto &n : seed)
        nodes.push_back(StoredNode{n.id, toJsonLine(nodeData(n, learned))});

    // Edge endpoints must match ids in the table above; most edges start at the self node and the
    // rest relate seed nodes to one another.
    std::vector<StoredEdge> edges{
        {kSelfNodeId, "person:maya_chen", "works with", "relationship"},
        {kSelfNodeId, "person:sam_okafor", "works with", "relationship"},
        {kSelfNodeId, "person:lena_fischer", "works with", "relationship"},
        {kSelfNodeId, "project:velmora_linux", "works on", "involvement"},
        {kSelfNodeId, "project:q3_launch", "owns", "involvement"},
        {kSelfNodeId, "preference:concise_replies", "prefers", "preference"},
        {kSelfNodeId, "preference:dark_mode", "prefers", "preference"},
        {kSelfNodeId, "fact:timezone", "lives in", "fact"},
        {kSelfNodeId, "fact:coffee_order", "drinks", "fact"},
        {kSelfNodeId, "frustration:flaky_ci", "is frustrated by", "sentiment"},
        {kSelfNodeId, "location:berlin_office", "works at", "place"},
        {kSelfNodeId, "habit:morning_run", "does", "habit"},
        {kSelfNodeId, "task:renew_passport", "has to", "task"},
        {"person:maya_chen", "project:q3_launch", "leads design for", "involvement"},
        {"person:maya_chen", "document:design_notes", "wrote", "involvement"},
        {"person:maya_chen", "event:beta_launch", "organises", "involvement"},
        {"person:sam_okafor", "project:velmora_linux", "builds", "involvement"},
        {"entity:notch_panel", "project:velmora_linux", "part of", "context"},
        {"document:design_notes", "entity:notch_panel", "describes", "context"},
        {"decision:sqlite_storage", "project:velmora_linux", "applies to", "context"},
        {"frustration:flaky_ci", "project:velmora_linux", "slows down", "context"},
        {"concept:local_first", "decision:sqlite_storage", "motivates", "context"},
        {"fact:standup_time", "person:sam_okafor", "attended by", "context"},
        {"event:beta_launch", "location:berlin_office", "held at", "place"},
        {"event:beta_launch", "project:q3_launch", "milestone of", "context"},
        {"note:oat_milk", "fact:coffee_order", "follows from", "context"},
        {"tool:ripgrep", "project:velmora_linux", "used in", "context"},
        {"file:todo_md", "task:renew_passport", "lists", "context"},
        {"memory:first_week", kSelfNodeId, "about", "context"},
        {"session:welcome", kSelfNodeId, "mentions", "mention"},
    };
    // Generated nodes and edges are appended to the same vectors, so one addGraph call stores the
    // whole graph.
    addGenerated(nodes, edges, size, learned);
    store.addGraph(user.id, nodes, edges);
}

} // namespace devserver
