// The Memory tab as a person uses it: arrow keys through the list, Delete to forget with the
// confirmation, typing a search, the loading, error, empty and no-results states, and the
// seeded graph with its related memories. With VELMORA_VIEW_SHOTS set, it saves pictures.
#include "memory_fixture.h"
#include "quick_items.h"
#include "test_classes.h"

#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;

namespace {

// Hosts MemoryView.qml in a QQuickView, with the given controller set as its initial property. QML
// warnings and load errors are gathered into `warnings`, so each test can fail on them instead of
// only printing them. Items are found by objectName, keys are sent to the window, and pictures are
// saved on request.
struct Screen
{
    explicit Screen(MemoryController &controller, QSize size = {680, 620})
    {
        // Lets the Velmora.Memory module resolve from the application's resources.
        view.engine()->addImportPath(u"qrc:/qt/qml"_s);
        // Keeps warnings off stderr. The connection below collects them into `warnings`, and the
        // tests check that list with QVERIFY2.
        view.engine()->setOutputWarningsToStandardError(false);
        QObject::connect(view.engine(), &QQmlEngine::warnings, view.engine(),
                         [this](const QList<QQmlError> &list) {
                             for (const QQmlError &w : list)
                                 warnings << w.toString();
                         });
        // Set before setSource so the root object is created with `controller` already in place.
        view.setInitialProperties({{u"controller"_s, QVariant::fromValue<QObject *>(&controller)}});
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(size);
        // Load errors go into the same list as runtime warnings, so one check covers both.
        view.setSource(QUrl(u"qrc:/qt/qml/Velmora/Memory/MemoryView.qml"_s));
        for (const QQmlError &e : view.errors())
            warnings << e.toString();
        view.show();
        // Tests verify this first. Nothing else is meaningful if the window never appeared.
        exposed = QTest::qWaitForWindowExposed(&view);
    }

    // Searched from the window's content, so that the dialog in the overlay is found too.
    QQuickItem *find(const QString &name) const { return findItem(view.contentItem(), name); }
    // False both when no item has the name and when the item exists but is hidden.
    bool shows(const QString &name) const
    {
        QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    // Reads the item's "text" property. Gives an empty string when no item has the name.
    QString text(const QString &name) const
    {
        QQuickItem *item = find(name);
        return item ? item->property("text").toString() : QString();
    }
    // Looked up through the QObject child tree from the root object rather than the visual tree.
    // Reads the dialog's "opened" property, and is false if no dialog is found.
    bool dialogOpen() const
    {
        QObject *dialog = view.rootObject()->findChild<QObject *>(u"forgetDialog"_s);
        return dialog && dialog->property("opened").toBool();
    }
    void key(Qt::Key key) { QTest::keyClick(&view, key); }
    // Sends each character as one key click of its Latin-1 value, so the text typed must fit in
    // Latin-1.
    void type(const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(&view, c.toLatin1());
    }
    // Does nothing unless VELMORA_VIEW_SHOTS names a folder. Otherwise it gives the scene 300 ms
    // and then saves the window as <folder>/<name>.png.
    void shoot(const QString &name)
    {
        const QString folder = qEnvironmentVariable("VELMORA_VIEW_SHOTS");
        if (folder.isEmpty())
            return;
        QTest::qWait(300);
        view.grabWindow().save(folder + u'/' + name + u".png"_s);
    }

    QQuickView view;
    QStringList warnings;
    bool exposed = false;
};

// Maya's detail with two neighbours. Served for her node, it gives the detail pane related
// memories to show in "relatedFlow".
const QByteArray kMayaDetail =
    R"({"id":"person:maya_chen","type":"person","name":"Maya Chen","content":"Design lead.",
        "mentions":17,"aliases":["Maya"],
        "neighbors":[{"id":"project:port","type":"project","name":"Velmora for Linux"},
                     {"id":"person:sam","type":"person","name":"Sam Okafor"}]})";

} // namespace

// setDefault answers every GET to Maya's and Sam's node paths. Selecting a memory back and forth
// therefore always gets a detail.
void MemoryViewTest::keysMoveAndForget()
{
    MemoryRig rig;
    rig.serveGraph();
    rig.client.fake.setDefault("GET", rig.nodePath(u"person:maya_chen"_s),
                               FakeService::Response::json(200, kMayaDetail));
    rig.client.fake.setDefault(
        "GET", rig.nodePath(u"person:sam"_s),
        FakeService::Response::json(200, detailJson("person:sam", "Sam Okafor")));
    Screen screen(rig.controller);
    QVERIFY(screen.exposed);
    QVERIFY2(screen.warnings.isEmpty(), qPrintable(screen.warnings.join(u'\n')));
    QTRY_VERIFY(screen.shows(u"memoryList"_s));
    // Before any selection, the pane shows its placeholder rather than a detail.
    QVERIFY(screen.shows(u"detailPlaceholder"_s));

    // Down picks the first memory, then the next; Up goes back.
    screen.key(Qt::Key_Down);
    // QTRY because the detail is fetched asynchronously after the selection moves.
    QTRY_COMPARE(screen.text(u"detailName"_s), u"Maya Chen"_s);
    QTRY_VERIFY(screen.shows(u"forgetButton"_s));
    screen.key(Qt::Key_Down);
    // The controller's selection changes at once. The pane's name follows later, hence QTRY on the
    // next line.
    QCOMPARE(rig.controller.selectedNode()->id, u"person:sam"_s);
    QTRY_COMPARE(screen.text(u"detailName"_s), u"Sam Okafor"_s);
    screen.key(Qt::Key_Up);
    QTRY_COMPARE(screen.text(u"detailName"_s), u"Maya Chen"_s);
    QTRY_VERIFY(screen.shows(u"relatedFlow"_s));

    // Delete asks first; Cancel keeps the memory.
    screen.key(Qt::Key_Delete);
    QTRY_VERIFY(screen.dialogOpen());
    // The message quotes the selected memory's name.
    QCOMPARE(screen.text(u"forgetMessage"_s),
             u"This will permanently remove \"Maya Chen\" from your agent's memory."_s);
    QVERIFY(clickItem(screen.view, screen.find(u"forgetCancel"_s)));
    QTRY_VERIFY(!screen.dialogOpen());
    // Escape cancels too.
    screen.key(Qt::Key_Delete);
    QTRY_VERIFY(screen.dialogOpen());
    screen.key(Qt::Key_Escape);
    QTRY_VERIFY(!screen.dialogOpen());
    // After Cancel and Escape, no confirmation is pending and no DELETE request was ever sent.
    QVERIFY(!rig.controller.showDeleteConfirm());
    QCOMPARE(rig.client.fake.count("DELETE", rig.nodePath(u"person:maya_chen"_s)), 0);

    // Delete again (the list has the keys back) and Forget: gone from the list and the pane.
    rig.client.fake.enqueue("DELETE", rig.nodePath(u"person:maya_chen"_s),
                            FakeService::Response::json(204, {}));
    // The enqueued 204 answers this one DELETE.
    screen.key(Qt::Key_Delete);
    QTRY_VERIFY(screen.dialogOpen());
    screen.shoot(u"memory-forget-dialog"_s);
    QVERIFY(clickItem(screen.view, screen.find(u"forgetConfirm"_s)));
    // Exactly one DELETE goes out. The node then leaves the model (rowOf gives -1), and the pane
    // falls back to the placeholder.
    QTRY_COMPARE(rig.client.fake.count("DELETE", rig.nodePath(u"person:maya_chen"_s)), 1);
    QTRY_COMPARE(rig.controller.nodes()->rowOf(u"person:maya_chen"_s), -1);
    QTRY_VERIFY(screen.shows(u"detailPlaceholder"_s));
    QVERIFY(!screen.dialogOpen());

    // Typed into the search field, Delete edits the text and forgets nothing.
    QVERIFY(clickItem(screen.view, screen.find(u"memorySearch"_s)));
    // "samx" matches nothing. The state becomes NoResults, and the message echoes the search text.
    screen.type(u"samx"_s);
    QCOMPARE(rig.controller.listState(), MemoryController::ListState::NoResults);
    QCOMPARE(screen.text(u"memoryNoResultsText"_s), u"No results for \"samx\""_s);
    // Backspace leaves "sam", which matches only Sam.
    screen.key(Qt::Key_Backspace);
    QCOMPARE(rig.shownIds(), QStringList{u"person:sam"_s});
    screen.key(Qt::Key_Down);
    QCOMPARE(rig.controller.selectedNode()->id, u"person:sam"_s);
    // With the field focused, Home moves the text cursor to the start. Delete then removes the "s"
    // from "sam", leaving "am", instead of opening the forget dialog.
    screen.key(Qt::Key_Home);
    screen.key(Qt::Key_Delete);
    QCOMPARE(rig.controller.searchText(), u"am"_s);
    QVERIFY(!screen.dialogOpen());
    QVERIFY2(screen.warnings.isEmpty(), qPrintable(screen.warnings.join(u'\n')));
}

// The first graph GET fails with a 500 after 1500 ms. This keeps the loading state on screen long
// enough to check before the error arrives.
void MemoryViewTest::listStates()
{
    MemoryRig rig;
    auto slow = FakeService::Response::json(500, R"({"error":"Graph store offline"})");
    slow.initialDelayMs = 1500;
    rig.client.fake.enqueue("GET", "/api/graph", slow);
    Screen screen(rig.controller);
    QVERIFY(screen.exposed);
    // Checked without QTRY. The loading state must show as soon as the window is up.
    QVERIFY(screen.shows(u"memoryLoading"_s));
    QTRY_VERIFY(screen.shows(u"memoryError"_s));
    // The error text shown is the response's "error" field.
    QCOMPARE(screen.text(u"memoryErrorText"_s), u"Graph store offline"_s);
    QVERIFY(!screen.shows(u"memoryFilters"_s));
    screen.shoot(u"memory-error"_s);

    // Served before Retry, so the retried GET gets the graph.
    rig.serveGraph();
    QVERIFY(clickItem(screen.view, screen.find(u"memoryRetry"_s)));
    QTRY_VERIFY(screen.shows(u"memoryList"_s));
    QVERIFY(screen.shows(u"memoryFilters"_s));
    // The clear button is hidden while the search is empty.
    QVERIFY(!screen.shows(u"clearSearch"_s));

    // A chip filters; the clear button (there once a search is typed) clears both.
    QTRY_VERIFY(screen.find(u"filter_fact"_s));
    // The fact chip leaves one memory: fact:standup.
    QVERIFY(clickItem(screen.view, screen.find(u"filter_fact"_s)));
    QCOMPARE(rig.shownIds(), QStringList{u"fact:standup"_s});
    QVERIFY(clickItem(screen.view, screen.find(u"memorySearch"_s)));
    screen.type(u"maya"_s);
    // "maya" on top of the fact filter matches nothing.
    QTRY_VERIFY(screen.shows(u"memoryNoResults"_s));
    // Clearing resets both the filter and the search. All 5 memories come back, and the field is
    // empty.
    QVERIFY(clickItem(screen.view, screen.find(u"clearSearch"_s)));
    QTRY_VERIFY(screen.shows(u"memoryList"_s));
    QCOMPARE(rig.shownIds().size(), 5);
    QCOMPARE(screen.text(u"memorySearch"_s), QString());

    // An empty graph.
    rig.serveGraph(R"({"nodes":[],"edges":[]})");
    // open() fetches again. The now empty graph shows the empty state, with the filters hidden.
    rig.controller.open();
    QTRY_VERIFY(screen.shows(u"memoryEmpty"_s));
    QVERIFY(!screen.shows(u"memoryFilters"_s));
    screen.shoot(u"memory-empty"_s);
    QVERIFY2(screen.warnings.isEmpty(), qPrintable(screen.warnings.join(u'\n')));
}

// Skipped unless the build defines VELMORA_DEVSERVER_PATH. Otherwise it runs against a seeded
// local service, whose start() gives an empty string on success.
void MemoryViewTest::seededGraphOnScreen()
{
#ifndef VELMORA_DEVSERVER_PATH
    QSKIP("the local agent service is not part of this build");
#else
    SeededService service;
    const QString failure = service.start();
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    MemoryController controller(service.api());
    Screen screen(controller, {760, 640});
    QVERIFY(screen.exposed);
    QTRY_VERIFY(screen.shows(u"memoryList"_s));

    // Maya's card, clicked: her detail with its related memories, which wrap onto lines of
    // the pane's width.
    auto *list = qobject_cast<QQuickItem *>(screen.find(u"memoryList"_s));
    QQuickItem *card = nullptr;
    // Retried under QTRY because delegates may not exist yet. It searches the list's contentItem
    // children for the delegate whose nodeId is Maya's, then takes that delegate's memoryCard.
    QTRY_VERIFY((card = [&]() -> QQuickItem * {
        for (QQuickItem *item : list->property("contentItem").value<QQuickItem *>()->childItems())
            if (item->property("nodeId").toString() == u"person:maya_chen"_s)
                return findItem(item, u"memoryCard"_s);
        return nullptr;
    }()));
    QVERIFY(clickItem(screen.view, card));
    QTRY_COMPARE(screen.text(u"detailName"_s), u"Maya Chen"_s);
    QTRY_VERIFY(screen.shows(u"relatedFlow"_s));
    QQuickItem *flow = screen.find(u"relatedFlow"_s);
    QList<QQuickItem *> chips;
    for (QQuickItem *child : flow->childItems())
        if (child->objectName() == u"relatedChip"_s)
            chips << child;
    // One chip per related memory the controller holds.
    QCOMPARE(chips.size(), controller.related().size());
    // Counts the distinct y positions of the chips, which is the number of lines they wrap onto.
    const auto lines = [&] {
        QSet<qreal> ys;
        for (QQuickItem *chip : chips)
            ys << chip->y();
        return ys.size();
    };
    QTRY_VERIFY2(lines() >= 2, "the related memories should wrap at this width");
    // Every chip ends inside the flow's width, allowing 0.5 for fractional positions.
    for (QQuickItem *chip : chips)
        QVERIFY(chip->x() + chip->width() <= flow->width() + 0.5);
    screen.shoot(u"memory-selected"_s);

    // A related memory's chip selects it.
    QQuickItem *launch = nullptr;
    for (QQuickItem *chip : chips)
        if (chip->property("text").toString() == u"Q3 launch plan"_s)
            launch = chip;
    QVERIFY(clickItem(screen.view, launch));
    QTRY_COMPARE(screen.text(u"detailName"_s), u"Q3 launch plan"_s);
    // Clicking the chip moves the controller's selection to that node.
    QCOMPARE(controller.selectedNode()->id, u"project:q3_launch"_s);

    // Down to the last memory: the list scrolls to keep the selected card in sight.
    for (int i = 0; i < 40; ++i)
        screen.key(Qt::Key_Down);
    // Forty presses reach the last row, and the selection stays there.
    QCOMPARE(controller.selectedRow(), controller.nodes()->rowCount() - 1);
    // Finds the delegate marked isSelected and maps its rectangle into the list's coordinates.
    // Passes only if that rectangle lies wholly within the list's height (0.5 tolerance). Fails if
    // no selected delegate exists.
    QTRY_VERIFY([&] {
        for (QQuickItem *item : list->property("contentItem").value<QQuickItem *>()->childItems())
            if (item->property("isSelected").toBool()) {
                const QRectF inList = item->mapRectToItem(list, item->boundingRect());
                return inList.top() >= 0 && inList.bottom() <= list->height() + 0.5;
            }
        return false;
    }());
    QVERIFY2(screen.warnings.isEmpty(), qPrintable(screen.warnings.join(u'\n')));
#endif
}
