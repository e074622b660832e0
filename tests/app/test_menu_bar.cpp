/*
 * Tests MenuBarController over a ShellFixture. It checks the plan badge taken from the signed-in
 * account, and the tone chip model, which mirrors the app state's tone presets behind a leading
 * "Off" row and stores the choice in settings. It also checks the signals for a new conversation,
 * for showing the main window and for quitting. The controller reads the app state, the auth
 * service and the settings passed to it.
 */
#include "app/menu_bar_controller.h"
#include "shell_fixture.h"
#include "test_classes.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using namespace velmora::testing;
using namespace Qt::StringLiterals;

namespace {

std::vector<TonePreset> twoTones()
{
    // Each preset is id, name, description and prompt. The stored JSON later in the file uses the
    // same four fields.
    return {{u"flow"_s, u"Flow"_s, u"Cleans up speech"_s, u"Rewrite fluently"_s},
            {u"formal"_s, u"Formal"_s, u"Client-ready"_s, u"Rewrite formally"_s}};
}

QList<bool> chipSelection(const QAbstractItemModel &model)
{
    // One flag per chip row, in row order, with "Off" first.
    QList<bool> selected;
    for (int row = 0; row < model.rowCount(); ++row)
        selected << model.index(row, 0).data(ToneChipModel::IsSelectedRole).toBool();
    return selected;
}

} // namespace

void MenuBarTest::planBadge_data()
{
    QTest::addColumn<QVariant>("plan"); // null: no subscription
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accent");

    // The badge text is the plan upper-cased. The accent is given only for exactly "pro", so "Pro"
    // gets the text but not the accent. With no plan, the badge is hidden and its text is empty.
    QTest::newRow("pro") << QVariant(u"pro"_s) << true << u"PRO"_s << true;
    QTest::newRow("free") << QVariant(u"free"_s) << true << u"FREE"_s << false;
    QTest::newRow("Pro is not pro") << QVariant(u"Pro"_s) << true << u"PRO"_s << false;
    QTest::newRow("team") << QVariant(u"team"_s) << true << u"TEAM"_s << false;
    QTest::newRow("no subscription") << QVariant() << false << QString() << false;
}

void MenuBarTest::planBadge()
{
    QFETCH(QVariant, plan);
    QFETCH(bool, shown);
    QFETCH(QString, text);
    QFETCH(bool, accent);

    ShellFixture f(ShellFixture::Start::SignedOut);
    MenuBarController menu(*f.appState, *f.auth, f.client.settings);
    QVERIFY(!menu.isLoggedIn());
    QVERIFY(!menu.hasPlanBadge());

    QSignalSpy planChanges(&menu, &MenuBarController::planChanged);
    QSignalSpy loggedIn(&menu, &MenuBarController::isLoggedInChanged);
    const std::optional<QString> planName =
        plan.isValid() ? std::optional<QString>(plan.toString()) : std::nullopt;
    // Signing in flips isLoggedIn once. The plan may be announced more than once, so only "at
    // least one" is required.
    QVERIFY(f.signInAs(accountJson(u"Ada"_s, u"ada@example.org"_s, planName)));
    QVERIFY(menu.isLoggedIn());
    QCOMPARE(loggedIn.count(), 1);
    QVERIFY(planChanges.count() >= 1);
    QCOMPARE(menu.hasPlanBadge(), shown);
    QCOMPARE(menu.planBadgeText(), text);
    QCOMPARE(menu.planBadgeIsPro(), accent);
}

void MenuBarTest::toneChips()
{
    ShellFixture f;
    MenuBarController menu(*f.appState, *f.auth, f.client.settings);
    ToneChipModel *chips = menu.toneChips();
    QAbstractItemModelTester tester(chips, QAbstractItemModelTester::FailureReportingMode::QtTest);

    // Before the presets arrive only "Off" is offered, and it is the choice.
    QCOMPARE(chips->rowCount(), 1);
    QCOMPARE(chips->index(0).data(ToneChipModel::NameRole).toString(), u"Off"_s);
    QCOMPARE(chipSelection(*chips), (QList<bool>{true}));

    // The presets follow "Off": row 1 is Flow and row 2 is Formal. The selection stays on "Off".
    f.appState->tones()->setAvailableTones(twoTones());
    QCOMPARE(chips->rowCount(), 3);
    QCOMPARE(chips->index(2).data(ToneChipModel::NameRole).toString(), u"Formal"_s);
    QCOMPARE(chips->index(2).data(ToneChipModel::ToneIdRole).toString(), u"formal"_s);
    QCOMPARE(chipSelection(*chips), (QList<bool>{true, false, false}));

    Settings &settings = f.client.settings;
    // Selecting by id updates the chips, the app state's tone and, in settings, both the id and
    // the whole preset as JSON.
    menu.selectTone(u"formal"_s);
    QCOMPARE(chipSelection(*chips), (QList<bool>{false, false, true}));
    QCOMPARE(f.appState->tones()->selectedToneId(), u"formal"_s);
    QCOMPARE(settings.selectedToneId(), std::optional<QString>(u"formal"_s));
    const QJsonDocument stored = QJsonDocument::fromJson(settings.selectedToneJson());
    QCOMPARE(stored.object(), (QJsonObject{{u"id"_s, u"formal"_s},
                                           {u"name"_s, u"Formal"_s},
                                           {u"description"_s, u"Client-ready"_s},
                                           {u"prompt"_s, u"Rewrite formally"_s}}));

    // An empty id means "Off". The id key is removed and the stored JSON becomes the literal null.
    menu.selectTone(QString());
    QCOMPARE(chipSelection(*chips), (QList<bool>{true, false, false}));
    QVERIFY(!f.appState->tones()->selectedTone());
    QVERIFY(!settings.contains(QLatin1StringView(Settings::kSelectedToneId)));
    QCOMPARE(settings.selectedToneJson(), "null"_ba);
    QVERIFY(QJsonDocument::fromJson(settings.selectedToneJson()).isNull());
}

void MenuBarTest::newConversation()
{
    ShellFixture f;
    MenuBarController menu(*f.appState, *f.auth, f.client.settings);
    // A session and a message are set up so that newConversation has something to clear.
    f.appState->setCurrentSessionId(u"s-41"_s);
    ChatMessage message;
    message.id = u"m1"_s;
    message.content = u"hello"_s;
    f.appState->messages()->append(message);

    // The conversation is already gone when the window is asked to come forward.
    bool clearedFirst = false;
    // The slot runs inside the emission, because the connection is direct on this thread. It
    // therefore sees the state as it was when showMainWindow was emitted.
    connect(&menu, &MenuBarController::showMainWindow, this, [&] {
        clearedFirst = !f.appState->currentSessionId() && f.appState->messages()->isEmpty();
    });
    QSignalSpy show(&menu, &MenuBarController::showMainWindow);
    menu.newConversation();
    QCOMPARE(show.count(), 1);
    QVERIFY(clearedFirst);
    // The cleared session is also removed from the stored settings.
    QVERIFY(!f.client.settings.contains(QLatin1StringView(Settings::kCurrentSessionId)));

    // openMainWindow emits the same showMainWindow signal; quit only emits quitRequested.
    menu.openMainWindow();
    QCOMPARE(show.count(), 2);
    QSignalSpy quit(&menu, &MenuBarController::quitRequested);
    menu.quit();
    QCOMPARE(quit.count(), 1);
}
