/*
 * Two list models for the integrations screen. The section model owns one card model per category,
 * in a fixed array indexed by the category's value, and its rows are only the categories the
 * current app list fills. Both models read the shared card states by reference, so those states
 * must outlive them. `setApps` on the sections groups the apps, hands each category's apps to its
 * card model, and resets the section rows only when the list of shown categories changes.
 * `statesChanged` marks every row of every card model as changed.
 */
#include "integration_models.h"

#include "backend/web_url.h"
#include "integrations/connection_date.h"

using namespace Qt::StringLiterals;

namespace velmora {

using integrations::App;
using integrations::Category;

namespace {

// The value stored for a connection the service gave no date for; such a card shows an empty
// `sinceText`.
const QString kConnectedWithoutDate = u"Connected"_s;

} // namespace

// --- cards ----------------------------------------------------------------------------------

IntegrationCardModel::IntegrationCardModel(const IntegrationCardStates &states, QObject *parent)
    : QAbstractListModel(parent), m_states(states)
{
}

int IntegrationCardModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_apps.size());
}

QVariant IntegrationCardModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // The model holds pointers it does not own, so the apps must outlive it.
    const App &app = *m_apps[size_t(index.row())];
    // One lookup by app id serves both `isConnected` and `sinceText`.
    const auto connected = m_states.connected.constFind(app.id);
    const bool isConnected = connected != m_states.connected.constEnd();
    switch (role) {
    case AppIdRole:
        return app.id;
    case NameRole:
        return app.name;
    case IconRole:
        return app.icon;
    case FaviconRole:
        return faviconAddress(app.domain, m_states.faviconLookupBase);
    case IsConnectedRole:
        return isConnected;
    case SinceTextRole:
        // Not connected, or stored as "Connected", gives ""; any other value becomes "Since " plus
        // its formatted date, measured from the injected clock or, when none is set, the current
        // UTC time.
        if (!isConnected || *connected == kConnectedWithoutDate)
            return QString();
        return u"Since "_s +
               integrations::formattedDate(
                   *connected, m_states.now ? m_states.now() : QDateTime::currentDateTimeUtc());
    case IsBusyRole:
        return m_states.loadingApp == app.id;
    case WaitingMessageRole:
        return m_states.waitingApp == app.id ? m_states.waitingMessage : QString();
    default:
        return {};
    }
}

QHash<int, QByteArray> IntegrationCardModel::roleNames() const
{
    return {{AppIdRole, "appId"},
            {NameRole, "name"},
            {IconRole, "icon"},
            {FaviconRole, "favicon"},
            {IsConnectedRole, "isConnected"},
            {SinceTextRole, "sinceText"},
            {IsBusyRole, "isBusy"},
            {WaitingMessageRole, "waitingMessage"}};
}

// The pointers are compared in order, so the same apps in the same order cause no reset and leave
// the views' delegates in place.
bool IntegrationCardModel::setApps(std::vector<const App *> apps)
{
    if (apps == m_apps)
        return false;
    beginResetModel();
    m_apps = std::move(apps);
    endResetModel();
    return true;
}

void IntegrationCardModel::statesChanged()
{
    // Without roles, `dataChanged` covers every role; an empty model is skipped because
    // `index(-1)` would be invalid.
    if (!m_apps.empty())
        emit dataChanged(index(0), index(int(m_apps.size()) - 1));
}

// --- sections -------------------------------------------------------------------------------

IntegrationSectionModel::IntegrationSectionModel(const IntegrationCardStates &states,
                                                 QObject *parent)
    : QAbstractListModel(parent)
{
    for (auto &cards : m_cards)
        cards = std::make_unique<IntegrationCardModel>(states, this);
}

int IntegrationSectionModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : count();
}

QVariant IntegrationSectionModel::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Category category = m_shown[size_t(index.row())];
    switch (role) {
    case TitleRole:
        return integrations::categoryTitle(category);
    case CardsRole:
        return QVariant::fromValue<QObject *>(cards(category));
    default:
        return {};
    }
}

QHash<int, QByteArray> IntegrationSectionModel::roleNames() const
{
    return {{TitleRole, "title"}, {CardsRole, "cards"}};
}

IntegrationCardModel *IntegrationSectionModel::cards(Category category) const
{
    // The category's enum value is the array index, so it must lie below `kAllCategories.size()`.
    return m_cards[size_t(category)].get();
}

void IntegrationSectionModel::setApps(const std::vector<const App *> &apps)
{
    std::vector<Category> shown;
    // A category that `groupApps` leaves out keeps an empty vector here, so its card model is
    // emptied too.
    std::array<std::vector<const App *>, integrations::kAllCategories.size()> byCategory;
    for (integrations::Section &section : integrations::groupApps(apps)) {
        shown.push_back(section.category);
        byCategory[size_t(section.category)] = std::move(section.apps);
    }
    // Sections that stay keep their rows (and the views their delegates); only the cards that
    // changed are reset.
    for (Category category : integrations::kAllCategories)
        cards(category)->setApps(std::move(byCategory[size_t(category)]));
    // Unchanged sections cause no reset and no `countChanged`.
    if (shown == m_shown)
        return;
    beginResetModel();
    m_shown = std::move(shown);
    endResetModel();
    emit countChanged();
}

void IntegrationSectionModel::statesChanged()
{
    for (auto &cards : m_cards)
        cards->statesChanged();
}

} // namespace velmora
