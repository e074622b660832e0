/*
 * Drives the main window's start-up gating, tab selection and sidebar from the auth service, the
 * app state and the settings. MainTab::all holds the one static table of tabs. SidebarModel copies
 * the rows that have a screen and exposes them to QML, while MainWindowController keeps its
 * selected tab and the sidebar's selection in step. The controller caches the computed screen and
 * whether Flow State is presented; updateScreen recomputes both after any input changes and
 * signals only the ones that differ. Two settings are read at construction and again only by
 * reload; the dismissal is read live.
 */
#include "main_window_controller.h"

#include "account_text.h"
#include "backend/auth_service.h"
#include "backend/settings.h"
#include "conversation/app_state.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace velmora {

// --- tabs -----------------------------------------------------------------------------------

const std::vector<MainTab::Info> &MainTab::all()
{
    // A static local, built once on first use; the row order here is the sidebar order.
    // Integrations has hasScreen false, so the sidebar gets six of these seven rows.
    static const std::vector<Info> tabs{
        {Chat, "Chat", "bubble.left.and.bubble.right", "AGENT", true},
        {Voice, "Voice", "waveform", "AGENT", true},
        {Meetings, "Meetings", "mic.badge.plus", "AGENT", true},
        {Memory, "Memory", "brain.head.profile", "AGENT", true},
        {Integrations, "Integrations", "link", "APP", false},
        {Settings, "Settings", "gear", "APP", true},
        {Account, "Account", "person.crop.circle", "APP", true},
    };
    return tabs;
}

const MainTab::Info &MainTab::info(Tab tab)
{
    const auto &tabs = all();
    const auto it =
        std::find_if(tabs.begin(), tabs.end(), [tab](const Info &i) { return i.tab == tab; });
    // Each of the seven Tab enumerators has a row in the table, so the search finds one for any of
    // them.
    Q_ASSERT(it != tabs.end());
    return *it;
}

// --- sidebar --------------------------------------------------------------------------------

SidebarModel::SidebarModel(QObject *parent) : QAbstractListModel(parent)
{
    // Only rows with hasScreen true are copied, so Integrations is absent and selectTab will
    // refuse it.
    for (const MainTab::Info &info : MainTab::all())
        if (info.hasScreen)
            m_items.push_back(info);
}

int SidebarModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: only the invalid root index has rows.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant SidebarModel::data(const QModelIndex &index, int role) const
{
    // Rejects invalid indexes and any index with a parent, answering an empty variant.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const MainTab::Info &item = m_items[size_t(index.row())];
    switch (role) {
    case TabRole:
        return int(item.tab);
    case Qt::DisplayRole:
    case TitleRole:
        return QString::fromLatin1(item.title);
    case SymbolRole:
        return QString::fromLatin1(item.symbol);
    case SectionRole:
        return QString::fromLatin1(item.section);
    case IsSelectedRole:
        // Derived from m_selected rather than stored per row, so one setSelected call updates
        // every row.
        return item.tab == m_selected;
    default:
        return {};
    }
}

QHash<int, QByteArray> SidebarModel::roleNames() const
{
    return {{TabRole, "tab"},
            {TitleRole, "title"},
            {SymbolRole, "symbol"},
            {SectionRole, "section"},
            {IsSelectedRole, "isSelected"}};
}

QStringList SidebarModel::sections() const
{
    // Keeps first-seen order without duplicates: four AGENT rows, then two APP rows, give
    // ["AGENT", "APP"].
    QStringList titles;
    for (const MainTab::Info &item : m_items) {
        const QString section = QString::fromLatin1(item.section);
        if (!titles.contains(section))
            titles.append(section);
    }
    return titles;
}

bool SidebarModel::contains(MainTab::Tab tab) const
{
    return std::any_of(m_items.begin(), m_items.end(),
                       [tab](const MainTab::Info &item) { return item.tab == tab; });
}

void SidebarModel::setSelected(MainTab::Tab tab)
{
    if (tab == m_selected)
        return;
    m_selected = tab;
    // Signals the whole range because both the old and the new selected row change. With no rows,
    // index(-1) would be invalid, so the signal is skipped.
    if (!m_items.empty())
        emit dataChanged(index(0), index(int(m_items.size()) - 1), {IsSelectedRole});
}

// --- main window ----------------------------------------------------------------------------

MainWindowController::MainWindowController(AuthService &auth, AppState &appState,
                                           Settings &settings, QObject *parent)
    : QObject(parent), m_auth(auth), m_appState(appState), m_settings(settings)
{
    // Cached for this view's life; only reload reads these two again.
    m_permissionsSetupDone = m_settings.permissionsSetupDone();
    m_flowStateComplete = m_settings.flowStateComplete();

    connect(&m_auth, &AuthService::isInitializingChanged, this,
            &MainWindowController::updateScreen);
    connect(&m_auth, &AuthService::isLoggedInChanged, this, &MainWindowController::updateScreen);
    connect(&m_auth, &AuthService::userChanged, this, &MainWindowController::profileChanged);
    // The dismissal is read live, unlike the two settings read at creation.
    connect(&m_settings, &Settings::flowStateDismissedChanged, this,
            &MainWindowController::updateScreen);
    connect(&m_appState, &AppState::isConnectedChanged, this,
            &MainWindowController::isConnectedChanged);
    // Seeds both caches, so the first updateScreen signals only real changes.
    m_screen = screen();
    m_flowStatePresented = flowStatePresented();
}

MainWindowController::Screen MainWindowController::screen() const
{
    if (m_auth.isInitializing())
        return Screen::Splash;
    if (!m_auth.isLoggedIn())
        return Screen::SignIn;
    if (!m_permissionsSetupDone)
        return Screen::Permissions;
    // Reached only after sign-in and permissions. An explicit request keeps Flow State showing
    // even when it is complete or was dismissed.
    if (!m_showFlowState && (m_flowStateComplete || m_settings.flowStateDismissed()))
        return Screen::Main;
    return Screen::FlowState;
}

bool MainWindowController::flowStatePresented() const
{
    if (m_showFlowState)
        return true;
    if (m_flowStateComplete)
        return false;
    return !m_settings.flowStateDismissed();
}

void MainWindowController::updateScreen()
{
    // Both caches are stored before any signal, so a handler calling startFlowState sees the new
    // m_screen.
    const Screen next = screen();
    const bool presented = flowStatePresented();
    const bool screenDiffers = next != m_screen;
    const bool presentedDiffers = presented != m_flowStatePresented;
    m_screen = next;
    m_flowStatePresented = presented;
    // The presented flag is signalled before the screen.
    if (presentedDiffers)
        emit flowStatePresentedChanged();
    if (screenDiffers)
        emit screenChanged();
}

void MainWindowController::selectTab(MainTab::Tab tab)
{
    // Ignores the tab already selected and any tab without a sidebar row, such as Integrations.
    if (tab == m_selectedTab || !m_sidebar.contains(tab))
        return;
    m_selectedTab = tab;
    m_sidebar.setSelected(tab);
    emit selectedTabChanged();
}

QString MainWindowController::selectedTabTitle() const
{
    return QString::fromLatin1(MainTab::info(m_selectedTab).title);
}

void MainWindowController::setPermissionsSetupDone(bool done)
{
    if (done == m_permissionsSetupDone)
        return;
    m_permissionsSetupDone = done;
    emit permissionsSetupDoneChanged();
    updateScreen();
}

void MainWindowController::setShowFlowState(bool on)
{
    if (on == m_showFlowState)
        return;
    m_showFlowState = on;
    emit showFlowStateChanged();
    updateScreen();
}

QString MainWindowController::flowStateButtonText() const
{
    return m_flowStateComplete ? u"Re-run Flow State"_s : u"Flow State Setup"_s;
}

void MainWindowController::startFlowState()
{
    // Only from the main interface: for example, a request while the Permissions screen shows does
    // nothing.
    if (m_screen == Screen::Main)
        setShowFlowState(true);
}

void MainWindowController::closeFlowState()
{
    // Flow State is only closed through this setter. When not complete, the dismissal write then
    // fires flowStateDismissedChanged, which runs updateScreen again through the live connection.
    setShowFlowState(false);
    // Uses the completion value cached at construction or at the last reload, not the current
    // setting.
    if (!m_flowStateComplete)
        m_settings.setFlowStateDismissed(true);
}

void MainWindowController::reload()
{
    const bool permissions = m_settings.permissionsSetupDone();
    const bool complete = m_settings.flowStateComplete();
    if (permissions != m_permissionsSetupDone) {
        m_permissionsSetupDone = permissions;
        emit permissionsSetupDoneChanged();
    }
    if (complete != m_flowStateComplete) {
        m_flowStateComplete = complete;
        emit flowStateCompleteChanged();
    }
    // Cleared directly rather than through setShowFlowState, so updateScreen runs only once, at
    // the end.
    if (m_showFlowState) {
        m_showFlowState = false;
        emit showFlowStateChanged();
    }
    // Resets to Chat; selectTab does nothing when Chat is already selected.
    selectTab(MainTab::Chat);
    updateScreen();
}

bool MainWindowController::isConnected() const
{
    return m_appState.isConnected();
}

QString MainWindowController::connectionText() const
{
    return connectionLabel(isConnected());
}

bool MainWindowController::hasProfile() const
{
    return m_auth.user().has_value();
}

QString MainWindowController::profileInitials() const
{
    return m_auth.user() ? initials(*m_auth.user()) : QString();
}

QString MainWindowController::profileName() const
{
    if (!m_auth.user())
        return {};
    // Answers an empty string when no user is signed in, and "User" when the user has no display
    // name.
    return m_auth.user()->displayName.value_or(u"User"_s);
}

QString MainWindowController::profileEmail() const
{
    return m_auth.user() ? m_auth.user()->email : QString();
}

} // namespace velmora
