// The Integrations tab as a person uses it: the sections and their grid, the favicons, the
// search, connect and disconnect, the inline warning and the alert. With VELMORA_VIEW_SHOTS
// set, the screen is saved as pictures there.
#include "integrations_fixture.h"
#include "quick_items.h"
#include "test_classes.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Response = FakeService::Response;

namespace {

// A small PNG: a filled circle.
QByteArray faviconPng(QColor color)
{
    // The image is 64 by 64 and starts transparent, so only the circle is opaque. The ellipse at
    // (4, 4) with size 56 leaves a 4-pixel margin on each side (4 + 56 + 4 = 64).
    QImage image(64, 64, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(color);
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(4, 4, 56, 56);
    // Painting must end before the image is encoded, so that the PNG holds the finished circle.
    painter.end();
    QByteArray bytes;
    // The buffer writes straight into `bytes`, so the encoded PNG comes back without a temporary
    // file.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Holds one tab under test: the scripted fixture, the view that shows the tab's QML, and the QML
// warnings gathered while it runs. Tests script the fixture's answers, call show(), then find
// items by objectName and drive them.
struct Screen
{
    // The interval goes to the fixture unchanged: 10 ms by default, while gridSearchAndActions
    // passes 150 ms.
    explicit Screen(std::chrono::milliseconds interval = 10ms) : f(interval, true)
    {
        // The favicon answers are set as defaults rather than enqueued, so every repeated lookup
        // gets one. Between the two registrations only the chunks of the same Response change.
        // Domains without a default fail, which is what puts the fallback icon on a card.
        Response png;
        png.headers = {{"Content-Type", "image/png"}};
        png.chunks = {faviconPng(QColor(0xea, 0x43, 0x35))};
        f.client.fake.setDefault("GET", "/favicon?domain=mail.google.com&sz=64", png);
        png.chunks = {faviconPng(QColor(0x4a, 0x15, 0x4b))};
        f.client.fake.setDefault("GET", "/favicon?domain=slack.com&sz=64", png);

        // Lets the engine resolve the tab's QML module from the resources.
        view.engine()->addImportPath(u"qrc:/qt/qml"_s);
        // Warnings go to the lambda below instead of the console. Both tests require the collected
        // list to be empty at their end.
        view.engine()->setOutputWarningsToStandardError(false);
        // The engine is the context object, so the connection ends with the engine. Only warnings
        // that mention a favicon URL are dropped.
        QObject::connect(view.engine(), &QQmlEngine::warnings, view.engine(),
                         [this](const QList<QQmlError> &list) {
                             // Services the lookup has no icon for fail on purpose.
                             for (const QQmlError &w : list)
                                 if (!w.description().contains(u"/favicon?domain="_s))
                                     warnings << w.toString();
                         });
    }

    // Tests enqueue the answer for the first list load before calling this, because the loading
    // state is checked right after it returns.
    bool show(int width = 760, int height = 640)
    {
        // Initial properties must be set before setSource, so the root object gets the controller
        // when it is created.
        view.setInitialProperties(
            {{u"controller"_s, QVariant::fromValue<QObject *>(&f.controller)}});
        // The root follows the window size. At the default width of 760 this gives the
        // three-column grid that gridSearchAndActions checks.
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(width, height);
        view.setSource(QUrl(u"qrc:/qt/qml/Velmora/Integrations/IntegrationsTabView.qml"_s));
        // Load errors join the warnings, so a failed show() prints them in its QVERIFY2 message.
        for (const QQmlError &e : view.errors())
            warnings << e.toString();
        view.show();
        view.requestActivate();
        // Returns true only when the window is active and the component is Ready. Key clicks in
        // type() and the F5 refresh need an active window.
        return QTest::qWaitForWindowActive(&view) && view.status() == QQuickView::Ready;
    }

    // Searches from the root object by objectName and returns null when nothing matches.
    QQuickItem *find(const QString &name) const { return findItem(view.rootObject(), name); }
    QQuickItem *inCard(const QString &app, const QString &name) const
    {
        // Searches only inside the card named "card " plus the app id. This tells apart the items
        // that share a name, such as "status" or "connect", across all cards.
        return findItem(find(u"card "_s + app), name);
    }
    // A null item counts as not shown, so the tests can assert that a missing item is absent.
    bool shows(QQuickItem *item) const { return item && item->isVisible(); }
    bool shows(const QString &name) const { return shows(find(name)); }
    // Clicks where the item is once the layout has settled (an item that just appeared moves
    // what is below it at the next frame).
    bool click(QQuickItem *item) { return waitUntilSteady(view, item) && clickItem(view, item); }
    void type(const QString &text)
    {
        // Each character is sent as its Latin-1 key code, so only Latin-1 text types correctly.
        // The keys go to the item that has focus.
        for (QChar c : text)
            QTest::keyClick(&view, c.toLatin1());
    }
    void shoot(const QString &name)
    {
        // With no folder set, no screenshots are taken and there is no wait.
        const QString folder = qEnvironmentVariable("VELMORA_VIEW_SHOTS");
        if (folder.isEmpty())
            return;
        // Waits 300 ms so that pending animations and images settle before the grab.
        QTest::qWait(300);
        view.grabWindow().save(folder + u'/' + name + u".png"_s);
    }
    // The apps whose cards are visible, in the order of the screen (top to bottom, left to
    // right).
    QStringList visibleCards() const
    {
        QList<QQuickItem *> cards;
        collectCards(view.rootObject(), cards);
        // Sorts by scene position: rows first, then left to right within a row. Example: cards at
        // y=100 with x=0, 250 and 500 come before a card at y=300.
        std::sort(cards.begin(), cards.end(), [](QQuickItem *a, QQuickItem *b) {
            const QPointF pa = a->mapToScene({}), pb = b->mapToScene({});
            return pa.y() != pb.y() ? pa.y() < pb.y() : pa.x() < pb.x();
        });
        QStringList ids;
        for (QQuickItem *card : cards)
            ids << card->objectName().mid(5);
        return ids;
    }
    static void collectCards(QQuickItem *item, QList<QQuickItem *> &out)
    {
        // Stops at hidden items, so cards in hidden sections, or hidden by the search, are left
        // out.
        if (!item || !item->isVisible())
            return;
        if (item->objectName().startsWith(u"card "_s))
            out << item;
        for (QQuickItem *child : item->childItems())
            collectCards(child, out);
    }

    // Members are built in declaration order and destroyed in reverse. The view is therefore
    // destroyed before the fixture whose controller it holds.
    ScriptedFixture f;
    QQuickView view;
    QStringList warnings;
};

} // namespace

void TestIntegrationsView::gridSearchAndActions()
{
    // The 150 ms interval goes to the fixture for this whole test.
    Screen s(150ms);
    // The first answer is slow: the screen says it is loading meanwhile.
    Response list = Response::json(
        200,
        R"([{"provider":"gmail","connected_at":"2026-12-11T12:00:00Z"},{"provider":"notion"}])");
    // The 400 ms delay keeps the loading state on screen long enough for the checks that follow
    // show().
    list.initialDelayMs = 400;
    s.f.client.fake.enqueue("GET", "/api/integrations", list);
    QVERIFY2(s.show(), qPrintable(s.warnings.join(u'\n')));
    QVERIFY(s.shows(u"loading"_s));
    QVERIFY(!s.shows(u"sectionsScroll"_s));
    QTRY_VERIFY(s.shows(u"sectionsScroll"_s));
    QVERIFY(!s.shows(u"loading"_s));

    // Five sections, every card in catalogue order, three columns at this width.
    for (const QString &title : {u"Communication"_s, u"Productivity"_s, u"Development"_s,
                                 u"Media & Social"_s, u"Data & Analytics"_s})
        QVERIFY2(s.shows(u"section "_s + title), qPrintable(title));
    // The expected order is the catalogue order, so any difference in visibility or order within
    // or across sections fails the comparison.
    QStringList everyId;
    for (const integrations::App &app : integrations::catalogue())
        everyId << app.id;
    QTRY_COMPARE(s.visibleCards(), everyId);
    QQuickItem *gmail = s.find(u"card gmail"_s);
    QQuickItem *slack = s.find(u"card slack"_s);
    QQuickItem *discord = s.find(u"card discord"_s);
    QQuickItem *zoom = s.find(u"card zoom"_s);
    // Waits until the layout settles. The next checks then show three cards sharing a row and the
    // fourth starting a new one.
    QTRY_COMPARE(slack->mapToScene({}).y(), gmail->mapToScene({}).y()); // once laid out
    QCOMPARE(discord->mapToScene({}).y(), gmail->mapToScene({}).y());
    QVERIFY(zoom->mapToScene({}).y() > gmail->mapToScene({}).y()); // the fourth wraps
    QVERIFY2(gmail->width() >= 220 && gmail->width() <= 296,
             qPrintable(QString::number(gmail->width())));

    // Connected with a date, connected without one, not connected.
    QCOMPARE(s.inCard(u"gmail"_s, u"status"_s)->property("text").toString(), u"Connected"_s);
    QCOMPARE(s.inCard(u"gmail"_s, u"since"_s)->property("text").toString(), u"Since 3 days ago"_s);
    QVERIFY(s.shows(s.inCard(u"gmail"_s, u"disconnect"_s)));
    QVERIFY(!s.shows(s.inCard(u"gmail"_s, u"connect"_s)));
    // A provider listed without a connection time still counts as connected: the card offers
    // disconnect but shows no "since" line.
    QVERIFY(!s.shows(s.inCard(u"notion"_s, u"since"_s)));
    QVERIFY(s.shows(s.inCard(u"notion"_s, u"disconnect"_s)));
    QCOMPARE(s.inCard(u"slack"_s, u"status"_s)->property("text").toString(), u"Not connected"_s);
    QVERIFY(s.shows(s.inCard(u"slack"_s, u"connect"_s)));
    // Favicons where the lookup has one; the symbol where it has none.
    QTRY_VERIFY(s.shows(s.inCard(u"gmail"_s, u"favicon"_s)));
    QVERIFY(!s.shows(s.inCard(u"gmail"_s, u"fallbackIcon"_s)));
    QTRY_VERIFY(s.shows(s.inCard(u"slack"_s, u"favicon"_s)));
    QVERIFY(s.shows(s.inCard(u"zoom"_s, u"fallbackIcon"_s)));
    QVERIFY(!s.shows(s.inCard(u"zoom"_s, u"favicon"_s)));
    // Shows that the fallback icon follows a failed lookup, not a missing request.
    QVERIFY(s.f.client.fake.count("GET", "/favicon?domain=zoom.us&sz=64") >= 1);
    s.shoot(u"44-integrations-favicons"_s);

    // The search, typed: a section title keeps its whole section; clearing shows all again.
    QQuickItem *search = s.find(u"integrationSearch"_s);
    // Focus must be in the field, or the key clicks from type() go nowhere.
    search->forceActiveFocus();
    s.type(u"Data"_s);
    // Checked without waiting, so each key has already reached the controller by the time keyClick
    // returns.
    QCOMPARE(s.f.controller.searchText(), u"Data"_s);
    // "Data" matches a section title, and that section keeps all its cards even though they do not
    // match by name.
    QTRY_COMPARE(s.visibleCards(), (QStringList{u"hubspot"_s, u"airtable"_s}));
    QVERIFY(!s.shows(u"section Communication"_s));
    QVERIFY(s.shows(u"clearSearch"_s));
    s.shoot(u"45-integrations-search-title"_s);
    // Typing on gives "Datazz", which matches nothing: no cards and no sections remain.
    s.type(u"zz"_s);
    QTRY_COMPARE(s.visibleCards(), QStringList{});
    QVERIFY(!s.shows(u"section Data & Analytics"_s));
    // The clear button empties both the field and the filter, so all cards come back.
    QVERIFY(s.click(s.find(u"clearSearch"_s)));
    QTRY_COMPARE(s.visibleCards(), everyId);
    QCOMPARE(search->property("text").toString(), QString());
    QVERIFY(!s.shows(u"clearSearch"_s));

    // Connect Slack: the page opens, the card waits with its message, then turns connected
    // after the reload.
    s.f.client.fake.enqueue("GET", "/api/integrations/slack/connect",
                            Response::json(200, R"({"url":"https://auth.example.org/slack"})"));
    s.f.client.fake.enqueue("GET", "/api/integrations/slack/status",
                            Response::json(200, R"({"connected":false,"app":"slack"})"));
    s.f.client.fake.enqueue("GET", "/api/integrations/slack/status",
                            Response::json(200, R"({"connected":false,"app":"slack"})"));
    Response yes = Response::json(200, R"({"connected":true,"app":"slack"})");
    yes.initialDelayMs = 800; // the card shows its second message meanwhile
    s.f.client.fake.enqueue("GET", "/api/integrations/slack/status", yes);
    s.f.client.fake.enqueue(
        "GET", "/api/integrations",
        Response::json(200, R"([{"provider":"gmail","connected_at":"2026-12-11T12:00:00Z"},
                                {"provider":"notion"},
                                {"provider":"slack","connected_at":"2026-12-14T11:59:00Z"}])"));
    // The connect button gives way to the waiting message, and the page address is opened exactly
    // once.
    QVERIFY(s.click(s.inCard(u"slack"_s, u"connect"_s)));
    QTRY_VERIFY(s.shows(s.inCard(u"slack"_s, u"waitingMessage"_s)));
    QCOMPARE(s.inCard(u"slack"_s, u"waitingMessage"_s)->property("text").toString(),
             u"Waiting for connection..."_s);
    QVERIFY(!s.shows(s.inCard(u"slack"_s, u"connect"_s)));
    QCOMPARE(s.f.desktop.openedUrls, QList<QUrl>{QUrl(u"https://auth.example.org/slack"_s)});
    // The second message appears while the delayed third status answer is still pending.
    QTRY_COMPARE(s.inCard(u"slack"_s, u"waitingMessage"_s)->property("text").toString(),
                 u"Complete setup in your browser, then come back here"_s);
    s.shoot(u"46-integrations-complete-setup"_s);
    QTRY_VERIFY(s.shows(s.inCard(u"slack"_s, u"disconnect"_s)));
    QCOMPARE(s.inCard(u"slack"_s, u"since"_s)->property("text").toString(), u"Since 1 min. ago"_s);
    QVERIFY(!s.shows(s.inCard(u"slack"_s, u"waitingMessage"_s)));
    QVERIFY(!s.f.controller.showAlert());

    // Disconnect Gmail: at once, no confirmation, no reload.
    s.f.client.fake.enqueue("DELETE", "/api/integrations/gmail", Response::json(204, ""));
    QVERIFY(s.click(s.inCard(u"gmail"_s, u"disconnect"_s)));
    QTRY_VERIFY(s.shows(s.inCard(u"gmail"_s, u"connect"_s)));
    QVERIFY(!s.shows(s.inCard(u"gmail"_s, u"since"_s)));
    // Two list loads: the first one and the reload after connecting. Disconnecting did not add a
    // third.
    QCOMPARE(s.f.client.fake.count("GET", "/api/integrations"), 2);
    QVERIFY2(unnamedControls(s.view.rootObject()).isEmpty(),
             qPrintable(unnamedControls(s.view.rootObject()).join(u", "_s)));
    // The whole run produced no QML warnings apart from failed favicon lookups.
    QVERIFY2(s.warnings.isEmpty(), qPrintable(s.warnings.join(u'\n')));
}

// A failed load shows the inline warning above the sections; a failed connect shows the
// "Integration Error" alert until OK.
void TestIntegrationsView::alert()
{
    Screen s;
    // The first list load fails with status 500.
    s.f.client.fake.enqueue("GET", "/api/integrations", Response::json(500, R"({"error":"down"})"));
    QVERIFY2(s.show(), qPrintable(s.warnings.join(u'\n')));
    QTRY_VERIFY(s.shows(u"warning"_s));
    QVERIFY(textsUnder(s.find(u"warning"_s)).contains(u"Could not load integrations"_s));
    // The cards still show when the load fails. The warning sits above them.
    QVERIFY(s.shows(u"card gmail"_s));

    // A 200 answer whose body carries "error" still counts as a failed connect, and the alert
    // shows that error text.
    s.f.client.fake.enqueue(
        "GET", "/api/integrations/discord/connect",
        Response::json(200, R"({"error":"Discord is not set up on this server"})"));
    QVERIFY(s.click(s.inCard(u"discord"_s, u"connect"_s)));
    QTRY_VERIFY(s.f.controller.showAlert());
    QQuickItem *message = nullptr;
    // Searched from the content item, because a popup's items sit in the window overlay and not
    // under the root object. The assignment keeps the item for the checks after OK.
    QTRY_VERIFY((message = findItem(s.view.contentItem(), u"alertMessage"_s)) &&
                message->isVisible());
    QCOMPARE(message->property("text").toString(), u"Discord is not set up on this server"_s);
    QVERIFY(textsUnder(s.view.contentItem()).contains(u"Integration Error"_s));
    // A failed connect leaves the card offering connect again.
    QVERIFY(s.shows(s.inCard(u"discord"_s, u"connect"_s)));
    s.shoot(u"47-integrations-error"_s);
    QVERIFY(s.click(findItem(s.view.contentItem(), u"alertOk"_s)));
    QTRY_VERIFY(!message->isVisible());
    QVERIFY(!s.f.controller.showAlert());

    // The refresh key loads the list again; the warning goes with a good answer.
    s.f.client.fake.enqueue("GET", "/api/integrations", Response::json(200, "[]"));
    // F5 reloads the list. The count of list requests, two, shows the reload happened.
    QTest::keyClick(&s.view, Qt::Key_F5);
    QTRY_COMPARE(s.f.client.fake.count("GET", "/api/integrations"), 2);
    QTRY_VERIFY(s.shows(u"sectionsScroll"_s));
    // A good answer, even an empty list, removes the inline warning.
    QVERIFY(!s.shows(u"warning"_s));
    QVERIFY2(s.warnings.isEmpty(), qPrintable(s.warnings.join(u'\n')));
}
