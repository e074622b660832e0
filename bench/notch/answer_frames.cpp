// Frames from a voice command's answer to the full notch panel showing it, in the real panel
// window and view, against the scriptable fake service. The answer is complete when the
// stream ends after its last text event; from then on, frames are counted until one has been
// drawn with the panel full and the answer in it. A plain toggle to full (the same window, the
// same run) is measured alongside as the baseline.
//
//   scripts/with-test-session build/bench/notch/bench_notch_answer_frames [RUNS]
#include "notch/notch_window.h"
#include "notch/voice_command.h"
#include "notch_rig.h"
#include "quick_items.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(Velmora_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_NotchPlugin)

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;

namespace {

struct Sample
{
    int frames = 0;
    double ms = 0;
};

// Counts the frames drawn from now until `shown` holds after one of them.
Sample framesUntil(QQuickWindow &window, const std::function<bool()> &shown)
{
    Sample sample;
    QElapsedTimer clock;
    clock.start();
    bool done = false;
    auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
        ++sample.frames;
        if (!done && shown()) {
            done = true;
            sample.ms = double(clock.nsecsElapsed()) / 1e6;
        }
    });
    if (!QTest::qWaitFor([&] { return done; }, 5000))
        sample.ms = -1; // never shown
    QObject::disconnect(c);
    return sample;
}

template <typename T> T median(std::vector<T> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 15;

    NotchRig rig;
    QQmlEngine engine;
    engine.addImportPath(u"qrc:/qt/qml"_s);
    NotchWindow *panel = nullptr;
    rig.controller = std::make_unique<NotchPanelController>(
        NotchPanelController::Dependencies{
            *rig.voice,
            rig.clipboard,
            [&]() -> std::unique_ptr<NotchSurface> {
                QQmlComponent component(&engine,
                                        QUrl(u"qrc:/qt/qml/Velmora/Notch/NotchPanel.qml"_s));
                QObject *made = component.createWithInitialProperties(
                    {{u"controller"_s, QVariant::fromValue<QObject *>(rig.controller.get())}});
                auto window = std::make_unique<NotchWindow>(
                    std::unique_ptr<QQuickWindow>(qobject_cast<QQuickWindow *>(made)), nullptr);
                panel = window.get();
                return window;
            },
            {},
            [](const QString &) {}},
        NotchRig::fastOptions());
    rig.client.signIn();
    rig.configure();
    VoiceCommand command(VoiceCommand::Dependencies{*rig.client.api,
                                                    *rig.voice,
                                                    *rig.controller,
                                                    {},
                                                    [](const QString &) {},
                                                    std::chrono::milliseconds(1500)});
    command.setAppState(&rig.state);
    QQuickWindow &window = *panel->window();
    if (!QTest::qWaitForWindowExposed(&window)) {
        std::fprintf(stderr, "the panel's window was not shown\n");
        return 1;
    }

    const auto answerShown = [&](const QString &answer) {
        QQuickItem *response = findItem(window.contentItem(), u"response"_s);
        return rig.controller->isFull() && response && response->isVisible() &&
               response->property("text").toString().contains(answer);
    };

    std::vector<int> answerFrames, toggleFrames;
    std::vector<double> answerMs, toggleMs;
    for (int i = 0; i < runs; ++i) {
        const QString answer = u"Answer number %1 is here."_s.arg(i);
        rig.client.fake.enqueue(
            "POST", "/api/chat",
            FakeService::Response::stream(
                {"data: {\"type\":\"text\",\"text\":\"" + answer.toUtf8() + "\"}\n\n"}));
        rig.controller->expand();
        QTest::qWait(200);
        // The answer is complete: the voice command publishes it, then the panel opens. Frames
        // are counted from that moment until one shows the panel full with the answer's first
        // word (the rest is revealed word by word).
        Sample sample;
        bool measuring = false, done = false;
        QElapsedTimer clock;
        QMetaObject::Connection frames;
        auto c = QObject::connect(
            rig.voice.get(), &VoiceService::aiCommandResponseChanged, rig.voice.get(), [&] {
                if (measuring || rig.voice->aiCommandResponse().isEmpty())
                    return;
                measuring = true;
                clock.start();
                frames = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] {
                    if (done)
                        return;
                    ++sample.frames;
                    if (answerShown(u"Answer"_s)) {
                        done = true;
                        sample.ms = double(clock.nsecsElapsed()) / 1e6;
                    }
                });
            });
        auto send = command.sendToBot(u"question"_s); // lingers 1.5 s with the answer shown
        QCoro::waitFor(std::move(send));
        QObject::disconnect(c);
        QObject::disconnect(frames);
        if (!done)
            std::fprintf(stderr, "run %d: the answer was not shown\n", i);
        answerFrames.push_back(sample.frames);
        answerMs.push_back(sample.ms);
        rig.controller->collapse();
        QTest::qWait(500);

        // Baseline: the panel's own key opens it to full with the same answer in the state.
        rig.controller->toggle();
        const Sample base = framesUntil(window, [&] { return answerShown(answer); });
        toggleFrames.push_back(base.frames);
        toggleMs.push_back(base.ms);
        rig.controller->collapse();
        QTest::qWait(500);
    }
    std::printf("answer complete to full panel showing it: median %d frames, %.1f ms (%d runs)\n",
                median(answerFrames), median(answerMs), runs);
    std::printf(
        "baseline, toggle to full with the answer already there: median %d frames, %.1f ms\n",
        median(toggleFrames), median(toggleMs));
    std::printf("frames ratio answer / toggle: %.2f (goal: at most 2 frames)\n",
                double(median(answerFrames)) / std::max(1, median(toggleFrames)));
    return 0;
}
