// The Memory tab's controller: against the local agent service (load, detail, related
// memories, forgetting on the service) and against a scripted one for what the service does
// wrong (failed loads with Retry, failed details and deletes, answers out of order).
#include "memory_fixture.h"
#include "test_classes.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;
using ListState = MemoryController::ListState;
using DetailState = MemoryController::DetailState;

namespace {

// Flattens each detail fact, a map with "label" and "value" keys, into one "label=value" string in
// the controller's order, so a whole fact list can be checked with a single QCOMPARE.
QStringList factLabels(const MemoryController &c)
{
    QStringList rows;
    for (const QVariant &row : c.detailFacts())
        rows << row.toMap().value(u"label"_s).toString() + u'=' +
                    row.toMap().value(u"value"_s).toString();
    return rows;
}

// Collects each related chip's "name" in the controller's order. A name's index in this list is
// the index that selectRelated takes.
QStringList relatedNames(const MemoryController &c)
{
    QStringList names;
    for (const QVariant &chip : c.related())
        names << chip.toMap().value(u"name"_s).toString();
    return names;
}

} // namespace

// Runs against the real local service, so it is skipped unless the build defines the service path.
// start() returns an empty string on success, or otherwise the failure text, which becomes the
// assertion message.
void MemoryControllerTest::againstTheLocalService()
{
#ifndef VELMORA_DEVSERVER_PATH
    QSKIP("the local agent service is not part of this build");
#else
    SeededService service;
    const QString failure = service.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    MemoryController controller(service.api());
    // Before open() nothing has been requested, so the list reports Empty rather than Loading.
    QCOMPARE(controller.listState(), ListState::Empty);
    controller.open();
    QCOMPARE(controller.listState(), ListState::Loading); // at once, not an empty graph first
    // The load is asynchronous. QTRY_COMPARE spins the event loop until the state reaches List or
    // the wait times out.
    QTRY_COMPARE(controller.listState(), ListState::List);

    // Every kind the service keeps, sessions left out; the chips in plain order.
    QCOMPARE(
        controller.availableTypes(),
        (QStringList{u"concept"_s, u"decision"_s, u"document"_s, u"entity"_s, u"event"_s, u"fact"_s,
                     u"file"_s, u"frustration"_s, u"habit"_s, u"location"_s, u"memory"_s, u"note"_s,
                     u"person"_s, u"preference"_s, u"project"_s, u"task"_s, u"tool"_s}));
    QStringList sections;
    for (const memory::MemoryGroup &group : controller.groupedNodes())
        sections << group.label;
    // The eight types with a fixed place always lead, in this order, whatever order the service
    // returns them in.
    QCOMPARE(sections.mid(0, 8),
             (QStringList{u"People"_s, u"Things"_s, u"Facts"_s, u"Preferences"_s, u"Decisions"_s,
                          u"Frustrations"_s, u"Projects"_s, u"Memories"_s}));
    // The 17 chips minus the 8 fixed types leave 9 sections. Eight of them are labelled "Other"
    // and one is "Places", because each type outside the fixed order gets its own section.
    QVERIFY(sections.mid(8).count(u"Other"_s) == 8 && sections.contains(u"Places"_s));
    // rowOf returns -1 for an id that is not shown, so this checks presence before itemAt
    // dereferences the row.
    QVERIFY(controller.nodes()->rowOf(u"person:lena_fischer"_s) >= 0);
    QCOMPARE(controller.nodes()->itemAt(controller.nodes()->rowOf(u"person:lena_fischer"_s))->name,
             u"Lena Fischer"_s);

    // A person's detail: its facts and the memories related to it.
    controller.selectRow(controller.nodes()->rowOf(u"person:maya_chen"_s));
    // selectRow switches to LoadingDetail synchronously, before the detail request is answered.
    QCOMPARE(controller.detailState(), DetailState::LoadingDetail);
    QTRY_COMPARE(controller.detailState(), DetailState::Detail);
    QCOMPARE(controller.detailName(), u"Maya Chen"_s);
    QCOMPARE(controller.detailBadge(), u"Person"_s);
    QVERIFY(controller.detailShowsFacts());
    const QStringList facts = factLabels(controller);
    QCOMPARE(facts.size(), 4);
    QCOMPARE(facts.at(0), u"Mentions=17"_s);
    // The timestamp is only checked loosely: "Learned=" is 8 characters, so a size above 12 means
    // a value of at least 5 characters follows.
    QVERIFY(facts.at(1).startsWith(u"Learned="_s) && facts.at(1).size() > 12);
    // The entity type arrives in lower case and is shown title-cased, as the "everything" row of
    // detailFacts_data also shows.
    QCOMPARE(facts.at(2), u"Category=Colleague"_s);
    QCOMPARE(facts.at(3), u"Also known as=Maya, M. Chen"_s);
    const QStringList related = relatedNames(controller);
    // The title embeds the number of related chips.
    QCOMPARE(controller.relatedTitle(), u"Related (%1)"_s.arg(related.size()));
    QVERIFY2(related.contains(u"Ada Lovelace"_s) && related.contains(u"Q3 launch plan"_s),
             qPrintable(related.join(u", ")));

    // A related memory is selected as if picked in the list.
    controller.selectRelated(int(related.indexOf(u"Q3 launch plan"_s)));
    QCOMPARE(controller.selectedNode()->id, u"project:q3_launch"_s);
    QCOMPARE(controller.selectedRow(), controller.nodes()->rowOf(u"project:q3_launch"_s));
    QTRY_COMPARE(controller.detailState(), DetailState::Detail);
    QCOMPARE(controller.detailName(), u"Q3 launch plan"_s);

    // Forgotten: gone from the list, the detail pane and the service.
    controller.askToForget();
    QVERIFY(controller.showDeleteConfirm());
    QCOMPARE(controller.forgetMessage(),
             u"This will permanently remove \"Q3 launch plan\" from your agent's memory."_s);
    // The count is taken before deleting so that exactly one removal can be checked.
    const qsizetype before = controller.allNodes().size();
    controller.forget();
    // The dialog closes at once, while the removal waits for the service's answer.
    QVERIFY(!controller.showDeleteConfirm());
    // allNodes() reports its size as std::size_t, so the expected value is cast to match for
    // QCOMPARE.
    QTRY_COMPARE(controller.allNodes().size(), std::size_t(before - 1));
    QCOMPARE(controller.nodes()->rowOf(u"project:q3_launch"_s), -1);
    // The deleted node was the selected one, so the pane drops back to its placeholder.
    QCOMPARE(controller.detailState(), DetailState::Placeholder);
    // The service is queried directly, not through the controller, to prove the node was removed
    // on the service and not just hidden locally.
    const auto graph = QCoro::waitFor(service.api().getGraphNodes());
    QVERIFY(graph.has_value());
    QVERIFY(std::none_of(graph->begin(), graph->end(),
                         [](const KnowledgeNode &n) { return n.id == u"project:q3_launch"_s; }));
    // Asking for the forgotten node by id yields no value.
    const auto gone = QCoro::waitFor(service.api().getGraphNode(u"project:q3_launch"_s));
    QVERIFY(!gone.has_value());
#endif
}

void MemoryControllerTest::failedLoadAndRetry()
{
    // MemoryRig answers from a scripted fake service. Each enqueue queues one response for a
    // matching request.
    MemoryRig rig;
    // The "error" field of the failure body becomes the controller's errorMessage.
    rig.client.fake.enqueue("GET", "/api/graph",
                            FakeService::Response::json(500, R"({"error":"Graph store offline"})"));
    QVERIFY(rig.load());
    QCOMPARE(rig.controller.listState(), ListState::Error);
    QCOMPARE(rig.controller.errorMessage(), u"Graph store offline"_s);

    // Retry: the list, and the error gone.
    rig.serveGraph();
    rig.controller.loadAllNodes();
    // Retry switches to Loading synchronously, before any answer arrives.
    QCOMPARE(rig.controller.listState(), ListState::Loading);
    QTRY_COMPARE(rig.controller.listState(), ListState::List);
    // A successful load clears the earlier error text.
    QCOMPARE(rig.controller.errorMessage(), QString());
    QCOMPARE(rig.controller.allNodes().size(), std::size_t(5)); // the session left out

    // Failing again with memories held: the list stays and shows no error.
    rig.client.fake.enqueue("GET", "/api/graph", FakeService::Response::json(503, "{}"));
    QVERIFY(rig.load());
    // When memories are already held, a failed reload keeps the list in List state instead of
    // switching to Error.
    QCOMPARE(rig.controller.listState(), ListState::List);
    QCOMPARE(rig.controller.allNodes().size(), std::size_t(5));

    // An empty graph is not an error.
    rig.serveGraph(R"({"nodes":[{"id":"session:only","type":"session"}],"edges":[]})");
    rig.controller.open();
    // A graph with nothing to show ends in Empty, not Error.
    QTRY_COMPARE(rig.controller.listState(), ListState::Empty);
}

void MemoryControllerTest::detailFacts_data()
{
    // "extra" is a JSON fragment, starting with a comma, appended to the detail body. "shown" says
    // whether the facts section appears, and "rows" lists the expected label=value rows.
    QTest::addColumn<QByteArray>("extra");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QStringList>("rows");

    QTest::newRow("no mentions, timestamp or aliases") << QByteArray() << false << QStringList();
    // A mentions count of 0 opens the section but produces no Mentions row: the key's presence
    // decides the heading, and a zero count adds no row.
    QTest::newRow("mentions 0 alone: the heading without rows")
        << R"(,"mentions":0)"_ba << true << QStringList();
    // An entity type fills the Category row only when another field opens the section; on its own
    // it shows nothing.
    QTest::newRow("entity type alone: no section")
        << R"(,"entityType":"colleague")"_ba << false << QStringList();
    QTest::newRow("empty aliases: the heading without rows")
        << R"(,"aliases":[])"_ba << true << QStringList();
    // The entity type is title-cased, and the aliases are joined with a comma and a blank.
    QTest::newRow("everything")
        << R"(,"mentions":3,"timestamp":"2026-12-01T09:00:00Z","entityType":"design lead","aliases":["M","Maya C."])"_ba
        << true
        << QStringList{u"Mentions=3"_s, u"Learned=2026-12-01T09:00:00Z"_s,
                       u"Category=Design Lead"_s, u"Also known as=M, Maya C."_s};
    // The timestamp is passed through as text, without any parsing.
    QTest::newRow("timestamp exactly as sent")
        << R"(,"timestamp":"yesterday-ish")"_ba << true << QStringList{u"Learned=yesterday-ish"_s};
}

void MemoryControllerTest::detailFacts()
{
    QFETCH(QByteArray, extra);
    QFETCH(bool, shown);
    QFETCH(QStringList, rows);

    MemoryRig rig;
    rig.serveGraph();
    QVERIFY(rig.load());
    rig.client.fake.enqueue(
        "GET", rig.nodePath(u"person:maya_chen"_s),
        FakeService::Response::json(200, detailJson("person:maya_chen", "Maya Chen", extra)));
    // The enqueued answer is for the seeded person, so this relies on that person being the first
    // of allNodes(). selectAndWait is a coroutine, and waitFor blocks until its detail is settled.
    QCoro::waitFor(rig.controller.selectAndWait(rig.controller.allNodes().front().node));
    QCOMPARE(rig.controller.detailState(), DetailState::Detail);
    QCOMPARE(rig.controller.detailShowsFacts(), shown);
    QCOMPARE(factLabels(rig.controller), rows);
    // No content in the detail: "No details available" rather than the list's content.
    QVERIFY(!rig.controller.detailHasContent());
}

void MemoryControllerTest::newestAnswersWin()
{
    MemoryRig rig;
    rig.serveGraph();
    QVERIFY(rig.load());
    auto slow = FakeService::Response::json(200, detailJson("person:maya_chen", "Maya Chen"));
    // A 400 ms delay makes the first request's answer arrive after the second one's.
    slow.initialDelayMs = 400;
    rig.client.fake.enqueue("GET", rig.nodePath(u"person:maya_chen"_s), slow);
    rig.client.fake.enqueue(
        "GET", rig.nodePath(u"fact:standup"_s),
        FakeService::Response::json(200, detailJson("fact:standup", "Daily stand-up")));

    rig.controller.selectRow(rig.controller.nodes()->rowOf(u"person:maya_chen"_s));
    rig.controller.selectRow(rig.controller.nodes()->rowOf(u"fact:standup"_s));
    // This waits for the second, faster answer.
    QTRY_COMPARE(rig.controller.detailState(), DetailState::Detail);
    // The first answer arrives last and is dropped: the pane and "Forget" stay on the fact.
    QTRY_COMPARE(rig.client.fake.count("GET", rig.nodePath(u"person:maya_chen"_s)), 1);
    // Waiting 1000 ms, well past the 400 ms delay, ensures the stale answer has arrived and been
    // handled before the checks.
    QTest::qWait(1000);
    QCOMPARE(rig.controller.detailName(), u"Daily stand-up"_s);
    QCOMPARE(rig.controller.selectedNode()->id, u"fact:standup"_s);
    QVERIFY(rig.controller.forgetMessage().contains(u"\"Daily stand-up\""_s));
    // The stale answer must not leave the detail flagged as loading.
    QVERIFY(!rig.controller.isLoadingDetail());

    // The same for the list: Retry pressed twice, the first answer arriving last.
    auto old = FakeService::Response::json(
        200, R"({"nodes":[{"id":"fact:old","type":"fact","name":"Old"}],"edges":[]})");
    old.initialDelayMs = 400;
    // The delayed one-node graph answers the first /api/graph request, and serveGraph supplies the
    // answer for the one after it.
    rig.client.fake.enqueue("GET", "/api/graph", old);
    rig.serveGraph();
    rig.controller.loadAllNodes();
    QTRY_COMPARE(rig.client.fake.count("GET", "/api/graph"), 2); // the first load's and this one
    // The second load is awaited to completion, and then the wait outlasts the first one's delay.
    QCoro::waitFor(rig.controller.loadAllNodesAndWait());
    QTest::qWait(1000);
    QCOMPARE(rig.controller.allNodes().size(), std::size_t(5));
    // The stale one-node graph never replaced the newer five-node list.
    QCOMPARE(rig.controller.nodes()->rowOf(u"fact:old"_s), -1);
    QCOMPARE(rig.controller.listState(), ListState::List);
}

void MemoryControllerTest::failuresKeepTheSelection()
{
    MemoryRig rig;
    rig.serveGraph();
    QVERIFY(rig.load());
    const QString maya = u"person:maya_chen"_s;
    rig.client.fake.enqueue("GET", rig.nodePath(maya),
                            FakeService::Response::json(500, R"({"error":"boom"})"));
    // The detail request for the selected person fails with a 500.
    QCoro::waitFor(rig.controller.selectAndWait(rig.controller.allNodes().front().node));

    // The list node's own fields instead, silently.
    QCOMPARE(rig.controller.detailState(), DetailState::Fallback);
    // The name and content come from the list node, because the detail was never received.
    QCOMPARE(rig.controller.detailName(), u"Maya Chen"_s);
    QCOMPARE(rig.controller.detailContent(), u"Design lead."_s);
    QVERIFY(!rig.controller.detailShowsFacts());
    // A failed detail sets no errorMessage.
    QCOMPARE(rig.controller.errorMessage(), QString());

    // A failed delete changes nothing.
    rig.client.fake.enqueue("DELETE", rig.nodePath(maya),
                            FakeService::Response::json(500, R"({"error":"read-only"})"));
    QCoro::waitFor(rig.controller.deleteCurrentNode());
    // One DELETE was sent, so the unchanged state below comes from the controller handling the
    // failure, not from a skipped request.
    QCOMPARE(rig.client.fake.count("DELETE", rig.nodePath(maya)), 1);
    QCOMPARE(rig.controller.selectedNode()->id, maya);
    QVERIFY(rig.controller.nodes()->rowOf(maya) >= 0);
    QCOMPARE(rig.controller.detailState(), DetailState::Fallback);
    QCOMPARE(rig.controller.listState(), ListState::List);
}

void MemoryControllerTest::forgetWhileAnotherIsPicked()
{
    MemoryRig rig;
    rig.serveGraph();
    QVERIFY(rig.load());
    const QString maya = u"person:maya_chen"_s;
    // A default answer for the fact's detail, so fetching it needs no per-request script.
    rig.client.fake.setDefault(
        "GET", rig.nodePath(u"fact:standup"_s),
        FakeService::Response::json(200, detailJson("fact:standup", "Daily stand-up")));
    rig.controller.selectRow(rig.controller.nodes()->rowOf(maya));
    // A 204 answer delayed by 300 ms keeps the delete pending while another memory is picked.
    auto slow = FakeService::Response::json(204, {});
    slow.initialDelayMs = 300;
    rig.client.fake.enqueue("DELETE", rig.nodePath(maya), slow);
    rig.controller.askToForget();
    // forget() targets the node selected at this moment, the person, even though the selection
    // changes before the answer arrives.
    rig.controller.forget();

    // Another memory picked while the service forgets the first: it stays picked.
    rig.controller.selectRow(rig.controller.nodes()->rowOf(u"fact:standup"_s));
    // The person's row disappears only once the delayed delete completes.
    QTRY_COMPARE(rig.controller.nodes()->rowOf(maya), -1);
    // The delete's completion must not clear or reset the newer selection.
    QVERIFY(rig.controller.selectedNode().has_value());
    QCOMPARE(rig.controller.selectedNode()->id, u"fact:standup"_s);
    QTRY_COMPARE(rig.controller.detailName(), u"Daily stand-up"_s);
    // Removing the row above shifts the rows, and the selected row is recomputed to follow the
    // fact.
    QCOMPARE(rig.controller.selectedRow(), rig.controller.nodes()->rowOf(u"fact:standup"_s));
}

void MemoryControllerTest::listFollowsSearchFiltersAndSelection()
{
    MemoryRig rig;
    // The model testers are attached before anything loads, so every signal from loading,
    // filtering and deleting is checked for consistency. QtTest mode turns any violation into a
    // test failure.
    QAbstractItemModelTester nodesTester(rig.controller.nodes(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester chipsTester(rig.controller.filters(),
                                         QAbstractItemModelTester::FailureReportingMode::QtTest);
    rig.serveGraph();
    QVERIFY(rig.load());
    MemoryListModel *list = rig.controller.nodes();
    // Reads the given role of a list row through the model's index.
    const auto role = [list](int row, MemoryListModel::Role r) { return list->index(row).data(r); };

    // Sections in order, each header on its first row with its count.
    QCOMPARE(rig.shownIds(), (QStringList{u"person:maya_chen"_s, u"person:sam"_s, u"fact:standup"_s,
                                          u"project:port"_s, u"concept:local_first"_s}));
    QList<bool> firsts;
    for (int row = 0; row < list->rowCount(); ++row)
        firsts << role(row, MemoryListModel::FirstInSectionRole).toBool();
    // A row starts a section when its type differs from the row before: rows 0 (People), 2
    // (Facts), 3 (Projects) and 4 (Other).
    QCOMPARE(firsts, (QList<bool>{true, false, true, true, true}));
    QCOMPARE(role(0, MemoryListModel::SectionLabelRole).toString(), u"People"_s);
    // The section count is the number of shown rows in that section, here the two people.
    QCOMPARE(role(0, MemoryListModel::SectionCountRole).toInt(), 2);
    QCOMPARE(role(4, MemoryListModel::SectionLabelRole).toString(), u"Other"_s);
    QCOMPARE(role(4, MemoryListModel::BadgeRole).toString(), u"Concept"_s);
    QCOMPARE(role(0, MemoryListModel::MentionsTextRole).toString(), u"17x"_s);
    QCOMPARE(role(1, MemoryListModel::MentionsTextRole).toString(), QString()); // once only
    QCOMPARE(role(0, MemoryListModel::PreviewRole).toString(), u"Design lead."_s);
    // The chips list each type present once, in plain string order.
    QCOMPARE(rig.controller.filters()->types(),
             (QStringList{u"concept"_s, u"fact"_s, u"person"_s, u"project"_s}));

    // Selection moves with the arrow keys, clamped at both ends.
    rig.client.fake.setDefault("GET", rig.nodePath(u"person:maya_chen"_s),
                               FakeService::Response::json(404, "{}"));
    // With nothing selected, selectNext picks row 0.
    rig.controller.selectNext();
    QCOMPARE(rig.controller.selectedRow(), 0);
    QVERIFY(role(0, MemoryListModel::IsSelectedRole).toBool());
    // At row 0, selectPrevious stays at 0 instead of wrapping round.
    rig.controller.selectPrevious();
    QCOMPARE(rig.controller.selectedRow(), 0);
    // Two steps go from row 0 to row 2, which is the stand-up fact.
    rig.controller.selectNext();
    rig.controller.selectNext();
    QCOMPARE(rig.controller.selectedNode()->id, u"fact:standup"_s);
    QVERIFY(!role(0, MemoryListModel::IsSelectedRole).toBool());

    // Search: the selection is kept while it is shown, its row follows.
    rig.controller.setSearchText(u"  STAND "_s);
    QCOMPARE(rig.shownIds(), QStringList{u"fact:standup"_s});
    QCOMPARE(rig.controller.selectedRow(), 0);
    // The section count reflects only the rows that are still shown: 1.
    QCOMPARE(role(0, MemoryListModel::SectionCountRole).toInt(), 1);

    // A filter that excludes what the search finds.
    rig.controller.toggleFilter(u"person"_s);
    QCOMPARE(rig.controller.listState(), ListState::NoResults);
    QCOMPARE(rig.controller.noResultsText(), u"No results for \"  STAND \""_s);
    QCOMPARE(rig.controller.selectedRow(), -1);

    // The clear button empties the search and the filters.
    rig.controller.clearSearch();
    QCOMPARE(rig.controller.searchText(), QString());
    QCOMPARE(rig.controller.activeFilters(), QStringList());
    QCOMPARE(rig.shownIds().size(), 5);

    // Filtering on a type and forgetting its last memory: "No results found", and the chip
    // stays to switch the filter off.
    rig.controller.toggleFilter(u"project"_s);
    QCOMPARE(rig.shownIds(), QStringList{u"project:port"_s});
    rig.client.fake.enqueue("GET", rig.nodePath(u"project:port"_s),
                            FakeService::Response::json(200, detailJson("project:port", "Port")));
    // The only shown row is the project, so itemAt(0) is the node to delete.
    QCoro::waitFor(rig.controller.selectAndWait(rig.controller.nodes()->itemAt(0)->node));
    rig.client.fake.enqueue("DELETE", rig.nodePath(u"project:port"_s),
                            FakeService::Response::json(204, {}));
    QCoro::waitFor(rig.controller.deleteCurrentNode());
    QCOMPARE(rig.controller.listState(), ListState::NoResults);
    // With no search text, the generic message is used instead of quoting a query.
    QCOMPARE(rig.controller.noResultsText(), u"No results found"_s);
    QCOMPARE(rig.controller.detailState(), DetailState::Placeholder);
    // The active filter keeps its chip even though no memory of that type remains, so the filter
    // can still be switched off.
    QVERIFY(rig.controller.filters()->types().contains(u"project"_s));
    QVERIFY(!rig.controller.availableTypes().contains(u"project"_s));
    // Switching the filter off removes the now-empty chip and shows the 4 remaining memories.
    rig.controller.toggleFilter(u"project"_s);
    QCOMPARE(rig.shownIds().size(), 4);
    QVERIFY(!rig.controller.filters()->types().contains(u"project"_s));

    // Shown again, the screen starts afresh.
    rig.controller.setSearchText(u"maya"_s);
    rig.controller.selectRow(0);
    rig.serveGraph();
    // open() resets the search and the detail synchronously, then reloads the list.
    rig.controller.open();
    QCOMPARE(rig.controller.searchText(), QString());
    QCOMPARE(rig.controller.detailState(), DetailState::Placeholder);
    QTRY_COMPARE(rig.controller.listState(), ListState::List);
    QCOMPARE(rig.shownIds().size(), 5);
}
