/*
 * Loads the onboarding QML views into a real QQuickView window, with controllers backed by fakes.
 * FlowStateController talks to a fake HTTP service, and PermissionsController reads fake probes.
 * Helpers load a module file with the controller as its required property, walk the visual tree,
 * click items and list controls that lack an accessible name. Each step checks what is visible,
 * changes the controller or the fake responses, then waits for the view to follow. init() turns
 * any warning into a failure.
 */
#include "test_views.h"
#include "backend/settings.h"
#include "client_fixture.h"
#include "fakes/fake_desktop_launcher.h"
#include "fakes/fake_permission_probes.h"
#include "fakes/recording_process_launcher.h"
#include "quick_items.h"
#include "onboarding/flow_state_controller.h"
#include "onboarding/permissions_controller.h"
#include "platform/desktop/system_settings_opener.h"
#include "platform/permission_probes/permission_service.h"

#include <QQmlEngine>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickView>
#include <QRegularExpression>
#include <QTest>
#include <QTextDocument>

using namespace velmora;
using namespace velmora::flowstate;
using namespace velmora::testing;
using namespace Qt::StringLiterals;
using Response = FakeService::Response;

namespace {

// Prefix of the module's QML files in the resource system; show() appends a file name such as
// FlowStateView.qml.
const QString kModule = u"qrc:/qt/qml/Velmora/Onboarding/"_s;

// Shows `file` of the module in a window with `controller` as its required property.
std::unique_ptr<QQuickView> show(const QString &file, QObject *controller)
{
    auto view = std::make_unique<QQuickView>();
    view->engine()->addImportPath(u"qrc:/qt/qml"_s);
    // Initial properties are set before setSource, so the required controller property is filled
    // when the root component is created. SizeRootObjectToView then makes the root follow the
    // 640x560 window.
    view->setInitialProperties({{u"controller"_s, QVariant::fromValue(controller)}});
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->resize(640, 560);
    view->setSource(QUrl(kModule + file));
    view->show();
    return view;
}

// Every item below `root` in the visual tree (delegates included).
QList<QQuickItem *> descendants(QQuickItem *root)
{
    // Depth-first order: each child is followed by its whole subtree, and delegates are reached
    // because they are child items too.
    QList<QQuickItem *> out;
    for (QQuickItem *child : root->childItems()) {
        out << child;
        out << descendants(child);
    }
    return out;
}

QQuickItem *item(QQuickView &view, const char *objectName)
{
    return findItem(view.rootObject(), QString::fromLatin1(objectName));
}

bool shown(QQuickItem *item)
{
    // Visibility alone is not enough: an item that is visible but collapsed to zero width or
    // height counts as not shown.
    return item && item->isVisible() && item->width() > 0 && item->height() > 0;
}

void click(QQuickView &view, QQuickItem *target)
{
    QVERIFY2(clickItem(view, target), "the item to click is missing, hidden or disabled");
}

// With VELMORA_SCREENSHOTS set to a folder, the view is saved there as `name`.png for a person
// to look at.
void screenshot(QQuickView &view, const QString &name)
{
    const QString folder = qEnvironmentVariable("VELMORA_SCREENSHOTS");
    // Without the variable nothing is written and no time is spent waiting.
    if (folder.isEmpty())
        return;
    QTest::qWait(400); // let the phase fade and the last frame settle
    view.grabWindow().save(folder + u'/' + name + u".png"_s);
}

// Every button and text field on screen carries an accessible name.
QStringList controlsWithoutName(QQuickItem *root)
{
    QStringList missing;
    for (QQuickItem *item : descendants(root)) {
        if (!item->isVisible())
            continue;
        // Only visible buttons, text areas and text fields are checked; other item types never
        // count as missing.
        if (!item->inherits("QQuickAbstractButton") && !item->inherits("QQuickTextArea") &&
            !item->inherits("QQuickTextField"))
            continue;
        // The attached Accessible.name is read through the item's own QML context. Each unnamed
        // control is reported as its class name, a space and its objectName.
        const QString name =
            QQmlProperty(item, u"Accessible.name"_s, qmlContext(item)).read().toString();
        if (name.isEmpty())
            missing << item->metaObject()->className() + u' ' + item->objectName();
    }
    return missing;
}

} // namespace

void OnboardingViewsTest::init()
{
    // A binding or a type the view cannot resolve shows up as a warning.
    QTest::failOnWarning(QRegularExpression(u".*"_s));
}

void OnboardingViewsTest::flowStateViewFollowsThePhases()
{
    ClientFixture client;
    client.signIn();
    FakeDesktopLauncher desktop;
    // Declared after the client, so it runs before the client goes, whatever the outcome.
    struct Settle
    {
        ~Settle() { QTest::qWait(100); }
    } settle;
    auto controller = std::make_unique<FlowStateController>(*client.api, desktop, client.settings);
    FlowStateController &flow = *controller;
    // The account list holds two providers, so their connect buttons hide while the other
    // providers' buttons stay.
    client.fake.enqueue(
        "GET", "/api/integrations",
        Response::json(200, R"([{"provider":"gmail"},{"provider":"googlecalendar"}])"));
    // The stream sends one tool_status event and then stays open, so research remains in progress
    // for the checks below.
    Response open =
        Response::stream({"data: {\"type\":\"tool_status\",\"status\":\"Reading mail\"}\n"});
    open.hangAfterBody = true;
    client.fake.enqueue("POST", "/api/flow-state/start", open);

    auto view = show(u"FlowStateView.qml"_s, controller.get());
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QVERIFY(view->rootObject());

    // The view reads the accounts when it is shown; the button appears once both are in.
    QTRY_VERIFY(shown(item(*view, "beginResearchButton")));
    QVERIFY(!shown(item(*view, "connect-gmail")));
    QVERIFY(shown(item(*view, "connect-slack")));
    QCOMPARE(controlsWithoutName(view->rootObject()), QStringList{});
    screenshot(*view, u"flow-state-setup"_s);
    click(*view, item(*view, "beginResearchButton"));
    QCOMPARE(flow.flowPhase(), FlowStateController::Phase::Research);

    // The status line takes its text from the tool_status event sent by the stream.
    QTRY_COMPARE(QQmlProperty::read(item(*view, "researchStatus"), u"text"_s).toString(),
                 u"Reading mail"_s);
    QTRY_COMPARE(QQmlProperty::read(item(*view, "researchFeed"), u"count"_s).toInt(), 2);
    screenshot(*view, u"flow-state-research"_s);

    QString accumulated;
    FlowSSEEvent text;
    text.setType(u"text"_s);
    text.text = u"Here is **what** I found."_s;
    // Events are handed straight to the controller here; accumulated is passed by reference and
    // shared with the later flow_complete event.
    flow.handleResearchSSEEvent(text, accumulated);
    QTRY_VERIFY(shown(item(*view, "answerField")));
    QCOMPARE(QQmlProperty::read(item(*view, "messageList"), u"count"_s).toInt(), 1);
#ifdef VELMORA_INLINE_MARKDOWN
    // The agent's text is shown with its inline Markdown applied.
    const auto shownText = [&view] {
        QQuickItem *text = item(*view, "agentText");
        QTextDocument document;
        document.setHtml(text ? QQmlProperty::read(text, u"text"_s).toString() : QString());
        return document.toPlainText();
    };
    QTRY_COMPARE(shownText(), u"Here is what I found."_s);
#endif
    QCOMPARE(controlsWithoutName(view->rootObject()), QStringList{});

    // The send button follows the answer typed in the field.
    QQuickItem *send = item(*view, "sendButton");
    QVERIFY(!send->isEnabled());
    // Focus goes to the field so the key clicks below land in it.
    item(*view, "answerField")->forceActiveFocus();
    for (const char c : QByteArray("Hiring"))
        QTest::keyClick(view.get(), c);
    // Typing updates inputText, and clearing inputText then empties the field, so the binding
    // works in both directions.
    QCOMPARE(flow.inputText(), u"Hiring"_s);
    QVERIFY(send->isEnabled());
    flow.setInputText(QString());
    QCOMPARE(QQmlProperty::read(item(*view, "answerField"), u"text"_s).toString(), QString());

    FlowSSEEvent complete;
    complete.setType(u"flow_complete"_s);
    flow.handleResearchSSEEvent(complete, accumulated);
    // flow_complete hides the answer field and brings up the start button, which dismisses the
    // view.
    QTRY_VERIFY(!shown(item(*view, "answerField")));
    QTRY_VERIFY(shown(item(*view, "startUsingButton")));
    screenshot(*view, u"flow-state-complete"_s);
    click(*view, item(*view, "startUsingButton"));
    QVERIFY(!flow.isPresented());
}

void OnboardingViewsTest::permissionsViewShowsTheStatuses()
{
    QTemporaryDir dir;
    Settings settings(dir.path() + u"/settings.ini"_s);
    FakeMicrophoneProbe microphone;
    FakeScreenCaptureProbe screen;
    RecordingProcessLauncher processes;
    // Unlike the permissions fixture, this opener gets no program lookup and an XFCE desktop.
    SystemSettingsOpener opener(processes, u"XFCE"_s);
    PermissionService permissions({&microphone, &screen, nullptr, &opener});
    PermissionsController controller(permissions, settings);
    microphone.available = true;

    auto view = show(u"PermissionsView.qml"_s, &controller);
    QVERIFY(QTest::qWaitForWindowExposed(view.get()));
    QVERIFY(view->rootObject());
    QTRY_VERIFY(controller.micGranted());
    // Statuses are read after the view is shown, so the rows are polled until the microphone's
    // Enable button hides.
    QTRY_VERIFY(!shown(item(*view, "microphoneRow-enable")));
    QVERIFY(shown(item(*view, "screenRow-enable")));
    QCOMPARE(QQmlProperty::read(item(*view, "mainButton"), u"text"_s).toString(),
             u"Skip for Now"_s);
    screenshot(*view, u"permissions"_s);
    QCOMPARE(controlsWithoutName(view->rootObject()), QStringList{});
    // Written for the computer it runs on, not another make's.
    const QString texts = textsUnder(view->rootObject()).join(u'\n');
    // The joined text of every item must use the generic wording and must not name another maker's
    // computer.
    QVERIFY2(texts.contains(u"on your computer"_s) && !texts.contains(u"Mac"_s), qPrintable(texts));

    screen.works = true;
    // The Refresh button triggers a fresh read, which picks up the screen probe that now works.
    click(*view, item(*view, "refreshButton"));
    QTRY_VERIFY(!shown(item(*view, "screenRow-enable")));
    QCOMPARE(QQmlProperty::read(item(*view, "mainButton"), u"text"_s).toString(), u"Get Started"_s);
    click(*view, item(*view, "mainButton"));
    QVERIFY(controller.isComplete());
    QVERIFY(settings.permissionsSetupDone());
}
