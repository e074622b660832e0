// The Memory tab on a large memory, in the real view against the local agent service with a
// generated graph (velmora-devserver --graph-size N):
//   - load: from asking for the memories to the first frame that shows the list (the request,
//     decoding, the derived names and sections, the list's first cards);
//   - keystrokes: from a key typed into the search field to the frame that shows the filtered
//     list, over words typed and erased letter by letter.
// Baseline in the same run: the same memories' names fetched with the same client and shown
// in a plain list view, filtered by a plain proxy model from a plain text field.
//
//   scripts/with-test-session build/bench/memory/bench_memory [NODES] [LOAD_RUNS]
#include "client_fixture.h"
#include "local_service.h"
#include "memory/memory_controller.h"
#include "platform/graphics/scene_renderer_probe.h"
#include "quick_items.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QSortFilterProxyModel>
#include <QStandardPaths>
#include <QStringListModel>
#include <QTimer>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>
#include <functional>

Q_IMPORT_QML_PLUGIN(Velmora_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_MemoryPlugin)

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;

namespace {

// Milliseconds from `act` to the end of the first frame after which `shown` holds; -1 when
// none within five seconds.
double msToFrame(
    QQuickWindow &window, const std::function<void()> &act,
    const std::function<bool()> &shown = [] { return true; })
{
    QEventLoop loop;
    QElapsedTimer clock;
    double ms = -1;
    // The loop is the context object, so the lambda can only run while this call is alive; the ms
    // < 0 test keeps only the first qualifying frame, even if more frames are swapped before the
    // loop exits.
    auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, [&] {
        if (ms < 0 && shown()) {
            ms = double(clock.nsecsElapsed()) / 1e6;
            loop.quit();
        }
    });
    // On timeout the loop quits with ms still -1; callers record that -1 as a sample, and it sorts
    // below every real time.
    QTimer::singleShot(5000, &loop, &QEventLoop::quit);
    // The clock starts before act(), so whatever act() does synchronously (key handling, a model
    // reset) is counted in the time.
    clock.start();
    act();
    // If act() spun the event loop and the frame already arrived, the quit() had no running loop
    // to stop, so exec() is skipped instead of waiting five seconds.
    if (ms < 0)
        loop.exec();
    QObject::disconnect(c);
    return ms;
}

// Nearest rank with rounding over a sorted copy; it expects at least one sample. With 10 samples,
// p=0.5 gives index int(4.5+0.5)=5 (the sixth smallest), p=0.99 gives int(8.91+0.5)=9 and p=1
// gives 9, the maximum.
double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    const std::size_t i = std::min(v.size() - 1, std::size_t(p * double(v.size() - 1) + 0.5));
    return v[i];
}

// Words typed into the search, then erased, letter by letter.
const QStringList kWords{u"launch"_s, u"maya"_s, u"berlin"_s, u"review"_s, u"oat"_s, u"garden"_s};

std::vector<double> typeAndErase(QQuickWindow &window, QQuickItem *field, int rounds,
                                 const std::function<QString()> &searched)
{
    // Key clicks go to the focused item of the active window, so activation and focus come before
    // any key is sent.
    window.requestActivate();
    if (!QTest::qWaitForWindowActive(&window))
        std::fprintf(stderr, "the window did not become active; keys may not arrive\n");
    field->forceActiveFocus();
    std::vector<double> samples;
    QString typed;
    // A frame counts only once the searched text equals what has been typed so far, so a frame
    // drawn before the keystroke reached the model is not taken as the answer.
    const auto shown = [&] { return searched() == typed; };
    // Each round types and erases 6+4+6+6+3+6 = 31 letters, which is 62 samples, so 3 rounds give
    // 186 keystroke samples.
    for (int round = 0; round < rounds; ++round)
        for (const QString &word : kWords) {
            for (const QChar c : word) {
                typed += c;
                samples.push_back(msToFrame(
                    window, [&] { QTest::keyClick(&window, c.toLatin1()); }, shown));
            }
            for (qsizetype i = 0; i < word.size(); ++i) {
                // The expected text is shortened before the Backspace is sent, so the predicate
                // waits for the shorter search.
                typed.chop(1);
                samples.push_back(msToFrame(
                    window, [&] { QTest::keyClick(&window, Qt::Key_Backspace); }, shown));
            }
        }
    return samples;
}

// The baseline view: each edit sets the proxy's fixed-string filter, and the objectNames let
// findItem locate the field and list.
const QByteArray kPlainList = R"(
import QtQuick
import QtQuick.Controls
Item {
    required property var names
    TextField {
        id: field
        objectName: "plainSearch"
        width: parent.width
        onTextEdited: names.setFilterFixedString(text)
    }
    ListView {
        objectName: "plainList"
        anchors.top: field.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        clip: true
        model: names
        delegate: Text { required property string display; text: display; height: 24 }
    }
}
)";

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    applySceneRenderer(); // the renderer the app would pick on this display
    // Sends standard locations to test paths, so the run does not touch the user's own settings or
    // caches.
    QStandardPaths::setTestModeEnabled(true);
    // A non-numeric argument parses as 0 and is raised to 1 node; without an argument the graph
    // has 5000 nodes and there are 10 load runs.
    const int nodes = argc > 1 ? std::max(1, atoi(argv[1])) : 5000;
    const int loadRuns = argc > 2 ? std::max(1, atoi(argv[2])) : 10;

    LocalService server(QStringLiteral(VELMORA_DEVSERVER_PATH));
    // An empty string means the service started; any other string is the error to print.
    const QString failure = server.start({u"--graph-size"_s, QString::number(nodes)});
    if (!failure.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(failure));
        return 1;
    }
    ClientFixture client(std::chrono::seconds(30), server.baseUrl());
    if (!QCoro::waitFor(client.api->signup(u"bench@example.org"_s, u"bench password 1"_s,
                                           u"Bench"_s, u"Nova"_s))) {
        std::fprintf(stderr, "sign-up failed\n");
        return 1;
    }

    // The Memory tab.
    MemoryController controller(*client.api);
    QQuickView view;
    view.engine()->addImportPath(u"qrc:/qt/qml"_s);
    // The initial properties are set before setSource so the root item gets the controller when it
    // is created.
    view.setInitialProperties({{u"controller"_s, QVariant::fromValue<QObject *>(&controller)}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(900, 700);
    view.setSource(QUrl(u"qrc:/qt/qml/Velmora/Memory/MemoryView.qml"_s));
    view.show();
    if (!QTest::qWaitForWindowExposed(&view)) {
        std::fprintf(stderr, "the view was not shown\n");
        return 1;
    }
    QQuickItem *list = findItem(view.rootObject(), u"memoryList"_s);
    const auto listShown = [&] {
        return controller.listState() == MemoryController::ListState::List && list->isVisible();
    };
    // This first listing is waited for up to 30 s and is not measured, so the timed runs below
    // start from a loaded view.
    if (!QTest::qWaitFor(listShown, 30000)) {
        std::fprintf(stderr, "the memories were not listed: %s (state %d, %zu nodes)\n",
                     qPrintable(controller.errorMessage()), int(controller.listState()),
                     controller.allNodes().size());
        return 1;
    }
    std::printf(
        "%zu memories listed (sessions left out), renderer: %s\n", controller.allNodes().size(),
        view.rendererInterface()->graphicsApi() == QSGRendererInterface::Software ? "software"
                                                                                  : "hardware");

    std::vector<double> load, plainLoad;
    // Each run calls open() again and times until a frame shows the list state with the list
    // visible; the 100 ms pause lets the frames from the previous run finish.
    for (int run = 0; run < loadRuns; ++run) {
        load.push_back(msToFrame(
            view, [&] { controller.open(); }, listShown));
        QTest::qWait(100);
    }
    const int rounds = 3;
    const std::vector<double> keys =
        typeAndErase(view, findItem(view.rootObject(), u"memorySearch"_s), rounds,
                     [&] { return controller.searchText(); });
    // Hidden so the Memory view draws no frames while the baseline window is being measured.
    view.hide();

    // Baseline view: the names in a plain list.
    QStringListModel names;
    QSortFilterProxyModel filtered;
    filtered.setSourceModel(&names);
    // Case-insensitive like the search in the Memory tab; setFilterFixedString then matches the
    // text anywhere in a name.
    filtered.setFilterCaseSensitivity(Qt::CaseInsensitive);
    QQmlEngine plainEngine;
    QQmlComponent component(&plainEngine);
    component.setData(kPlainList, QUrl(u"plain.qml"_s));
    QQuickWindow plain;
    plain.resize(900, 700);
    // Returns null when the QML fails to compile or a required property is missing; errorString()
    // then carries the reason.
    auto *plainRoot = qobject_cast<QQuickItem *>(component.createWithInitialProperties(
        {{u"names"_s, QVariant::fromValue<QObject *>(&filtered)}}));
    if (!plainRoot) {
        std::fprintf(stderr, "%s\n", qPrintable(component.errorString()));
        return 1;
    }
    // A bare QQuickWindow has no root item of its own, so the created item is put under
    // contentItem and sized to the window.
    plainRoot->setParentItem(plain.contentItem());
    plainRoot->setSize(QSizeF(900, 700));
    plain.show();
    if (!QTest::qWaitForWindowExposed(&plain)) {
        std::fprintf(stderr, "the plain view was not shown\n");
        return 1;
    }

    for (int run = 0; run < loadRuns; ++run) {
        plainLoad.push_back(msToFrame(
            plain,
            [&] {
                // Clearing first makes rowCount() zero, so the predicate holds only after this
                // run's fetch has filled the list, not on rows left from the previous run.
                names.setStringList({});
                QCoro::connect(client.api->getGraphNodes(), &names, [&](auto result) {
                    QStringList shown;
                    if (result)
                        for (const KnowledgeNode &n : *result)
                            shown << n.name.value_or(n.id);
                    names.setStringList(shown);
                });
            },
            [&] { return filtered.rowCount() > 0; }));
        QTest::qWait(100);
    }
    QQuickItem *field = findItem(plainRoot, u"plainSearch"_s);
    const std::vector<double> plainKeys =
        typeAndErase(plain, field, rounds, [&] { return field->property("text").toString(); });

    // The controller's share: the same keystrokes without a view.
    MemoryController bare(*client.api);
    // Waits until the controller holds every node, so the timings below cover only searching and
    // sections.
    QCoro::waitFor(bare.loadAllNodesAndWait());
    std::vector<double> refilter;
    for (int round = 0; round < rounds; ++round)
        for (const QString &word : kWords)
            for (qsizetype i = 1; i <= 2 * word.size(); ++i) {
                // Prefix length rises to the full word and falls back to zero; for "oat" it goes
                // 1,2,3,2,1,0, which gives "o","oa","oat","oa","o","" and matches the keys typed
                // in the views.
                const QString text = word.first(i <= word.size() ? i : 2 * word.size() - i);
                QElapsedTimer clock;
                clock.start();
                // Only the synchronous work of setSearchText is timed; no frame is involved.
                bare.setSearchText(text);
                refilter.push_back(double(clock.nsecsElapsed()) / 1e6);
            }

    std::printf("load to first frame of the list: median %.1f ms, max %.1f ms (%d runs; "
                "target at most 300 ms)\n",
                percentile(load, 0.5), percentile(load, 1), loadRuns);
    std::printf("baseline, the names fetched by the same client into a plain list: median "
                "%.1f ms, max %.1f ms\n",
                percentile(plainLoad, 0.5), percentile(plainLoad, 1));
    // A ratio above 1 means the Memory tab takes longer than the plain list to show its first
    // frame.
    std::printf("load ratio memory / plain (medians): %.2f\n",
                percentile(load, 0.5) / percentile(plainLoad, 0.5));
    std::printf("keystroke to frame: p50 %.2f ms, p99 %.2f ms, max %.2f ms (%zu keys; target "
                "p99 at most 16 ms)\n",
                percentile(keys, 0.5), percentile(keys, 0.99), percentile(keys, 1), keys.size());
    std::printf("baseline, a plain list behind a proxy filter: p50 %.2f ms, p99 %.2f ms, max "
                "%.2f ms\n",
                percentile(plainKeys, 0.5), percentile(plainKeys, 0.99), percentile(plainKeys, 1));
    std::printf("of which the controller's search and sections (no view): p50 %.2f ms, p99 "
                "%.2f ms\n",
                percentile(refilter, 0.5), percentile(refilter, 0.99));
    std::printf("keystroke ratio memory / plain (p99): %.2f\n",
                percentile(keys, 0.99) / percentile(plainKeys, 0.99));
    return 0;
}
