#pragma once

#include "client_fixture.h"
#include "fakes/fake_desktop_launcher.h"
#include "integrations/integrations_controller.h"

#include <QAbstractItemModelTester>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <vector>

namespace velmora::testing {

// The screen's options for a test: checks `interval` apart, "now" at 2026-12-14 12:00 UTC
// unless the real clock is asked for.
inline IntegrationsController::Options screenOptions(std::chrono::milliseconds interval,
                                                     bool realClock = false)
{
    IntegrationsController::Options options;
    options.checkInterval = interval;
    options.faviconLookupBase = QUrl(QStringLiteral("https://icons.example.org/lookup"));
    if (!realClock)
        options.now = [] { return QDateTime(QDate(2026, 12, 14), QTime(12, 0), Qt::UTC); };
    return options;
}

// Checks the controller's models as they change, and records every waiting message the cards
// show, in order ("" when it goes).
struct ScreenWatcher
{
    void watch(IntegrationsController &controller)
    {
        using Mode = QAbstractItemModelTester::FailureReportingMode;
        IntegrationSectionModel *sections = controller.sections();
        testers.push_back(std::make_unique<QAbstractItemModelTester>(sections, Mode::QtTest));
        for (integrations::Category category : integrations::kAllCategories) {
            IntegrationCardModel *cards = sections->cards(category);
            testers.push_back(std::make_unique<QAbstractItemModelTester>(cards, Mode::QtTest));
            QObject::connect(cards, &QAbstractItemModel::dataChanged, cards, [this, &controller] {
                const QString message = controller.cardStates().waitingMessage;
                if (waitingMessages.isEmpty() ? !message.isEmpty()
                                              : waitingMessages.last() != message)
                    waitingMessages << message;
            });
        }
    }

    std::vector<std::unique_ptr<QAbstractItemModelTester>> testers;
    QStringList waitingMessages;
};

inline APIClient &signedIn(ClientFixture &client)
{
    client.signIn();
    return *client.api;
}

// The screen's controller on a scripted service, signed in. With `faviconsHere` the favicons
// are asked of the scripted service too (GET /favicon?domain=...&sz=64).
struct ScriptedFixture
{
    explicit ScriptedFixture(std::chrono::milliseconds interval, bool faviconsHere = false)
        : controller(signedIn(client), desktop, options(interval, faviconsHere))
    {
        watcher.watch(controller);
    }

    IntegrationsController::Options options(std::chrono::milliseconds interval, bool faviconsHere)
    {
        auto options = screenOptions(interval);
        if (faviconsHere)
            options.faviconLookupBase =
                client.fake.baseUrl().resolved(QUrl(QStringLiteral("/favicon")));
        return options;
    }

    ClientFixture client;
    FakeDesktopLauncher desktop;
    IntegrationsController controller;
    ScreenWatcher watcher;
};

// The roles of the card of `appId` among the sections shown; empty when it is not shown.
inline QVariantMap card(IntegrationsController &controller, const QString &appId)
{
    IntegrationSectionModel *sections = controller.sections();
    for (int s = 0; s < sections->rowCount(); ++s) {
        auto *cards = sections->index(s)
                          .data(IntegrationSectionModel::CardsRole)
                          .value<IntegrationCardModel *>();
        for (int row = 0; cards && row < cards->rowCount(); ++row) {
            const QModelIndex index = cards->index(row);
            if (index.data(IntegrationCardModel::AppIdRole).toString() != appId)
                continue;
            QVariantMap roles;
            const auto names = cards->roleNames();
            for (auto it = names.begin(); it != names.end(); ++it)
                roles.insert(QString::fromLatin1(it.value()), index.data(it.key()));
            return roles;
        }
    }
    return {};
}

inline QStringList sectionTitles(IntegrationsController &controller)
{
    QStringList titles;
    IntegrationSectionModel *sections = controller.sections();
    for (int s = 0; s < sections->rowCount(); ++s)
        titles << sections->index(s).data(IntegrationSectionModel::TitleRole).toString();
    return titles;
}

} // namespace velmora::testing
