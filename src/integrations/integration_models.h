#pragma once

#include "integrations/integration_catalogue.h"

#include <QAbstractListModel>
#include <QDateTime>
#include <QHash>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace velmora {

// What the cards show besides their app, owned by the integrations screen's controller.
struct IntegrationCardStates
{
    // Provider id to its connection date, or to "Connected" when the service gave none.
    QHash<QString, QString> connected;
    QString loadingApp;     // the app whose connect or disconnect request is in flight
    QString waitingApp;     // the app whose authorisation in the browser is awaited
    QString waitingMessage; // shown on that app's card
    QUrl faviconLookupBase; // empty: symbols only
    std::function<QDateTime()> now;
};

// The cards of one section. Roles:
//   appId           string  the provider id ("gmail")
//   name            string  "Gmail"
//   icon            string  the symbol shown while no favicon is available
//   favicon         url     the favicon's address, or empty
//   isConnected     bool    the service lists the app
//   sinceText       string  "Since 3 days ago", or "" (not connected, or no date)
//   isBusy          bool    a connect or disconnect request of this app is in flight
//   waitingMessage  string  the browser authorisation is awaited: the text to show; else ""
class IntegrationCardModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the integrations screen")

public:
    enum Role {
        AppIdRole = Qt::UserRole + 1,
        NameRole,
        IconRole,
        FaviconRole,
        IsConnectedRole,
        SinceTextRole,
        IsBusyRole,
        WaitingMessageRole,
    };
    Q_ENUM(Role)

    IntegrationCardModel(const IntegrationCardStates &states, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Shows these apps; answers whether the rows changed.
    bool setApps(std::vector<const integrations::App *> apps);
    // The states changed: every row may read differently.
    void statesChanged();

private:
    const IntegrationCardStates &m_states;
    std::vector<const integrations::App *> m_apps;
};

// The sections the search leaves, in order, each with its cards. Roles:
//   title     string                "Communication", "Media & Social", ...
//   cards     IntegrationCardModel  the section's cards
class IntegrationSectionModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the integrations screen")
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { TitleRole = Qt::UserRole + 1, CardsRole };
    Q_ENUM(Role)

    IntegrationSectionModel(const IntegrationCardStates &states, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return int(m_shown.size()); }

    // Shows the apps a search left, grouped by section.
    void setApps(const std::vector<const integrations::App *> &apps);
    void statesChanged();
    // The cards of a category (shown or not).
    IntegrationCardModel *cards(integrations::Category category) const;

signals:
    void countChanged();

private:
    std::array<std::unique_ptr<IntegrationCardModel>, integrations::kAllCategories.size()> m_cards;
    std::vector<integrations::Category> m_shown;
};

} // namespace velmora
