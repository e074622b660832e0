#pragma once

#include <QAbstractListModel>
#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace velmora {

class AppState;
class AuthService;
class Settings;

// The tabs of the main window, in sidebar order.
class MainTab : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Holds the tab enumeration only")

public:
    enum Tab { Chat, Voice, Meetings, Memory, Integrations, Settings, Account };
    Q_ENUM(Tab)

    struct Info
    {
        Tab tab;
        const char *title;   // also the tab's name in the sidebar
        const char *symbol;  // a symbol name of the theme's set
        const char *section; // the sidebar section holding it
        bool hasScreen;      // shown in the sidebar: its screen exists
    };

    // Every tab, in order. A tab whose screen is built turns `hasScreen` on here.
    static const std::vector<Info> &all();
    static const Info &info(Tab tab);
};

// The sidebar's items: the tabs that have a screen, in order, grouped by the `section` role
// (a ListView shows the groups with `section.property: "section"`). Roles:
//   tab         int     the MainTab.Tab value
//   title       string  "Chat", "Settings", ...
//   symbol      string  the symbol name
//   section     string  "AGENT" or "APP"
//   isSelected  bool    it is the selected tab
class SidebarModel : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Owned by MainWindowController")

public:
    enum Role { TabRole = Qt::UserRole + 1, TitleRole, SymbolRole, SectionRole, IsSelectedRole };
    Q_ENUM(Role)

    explicit SidebarModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The section titles in order, each once ("AGENT", "APP").
    Q_INVOKABLE QStringList sections() const;
    bool contains(MainTab::Tab tab) const;
    void setSelected(MainTab::Tab tab);

private:
    std::vector<MainTab::Info> m_items;
    MainTab::Tab m_selected = MainTab::Chat;
};

// What the main window shows and the state of its main interface: the start-up gating, the
// selected tab, the sidebar, the Flow State button and the profile card. One instance per
// main view: `reload()` starts over as a newly built view would.
class MainWindowController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created by the application with its services")
    Q_PROPERTY(Screen screen READ screen NOTIFY screenChanged)
    Q_PROPERTY(velmora::MainTab::Tab selectedTab READ selectedTab WRITE selectTab NOTIFY
                   selectedTabChanged)
    Q_PROPERTY(QString selectedTabTitle READ selectedTabTitle NOTIFY selectedTabChanged)
    Q_PROPERTY(velmora::SidebarModel *sidebar READ sidebar CONSTANT)
    Q_PROPERTY(bool permissionsSetupDone READ permissionsSetupDone WRITE setPermissionsSetupDone
                   NOTIFY permissionsSetupDoneChanged)
    Q_PROPERTY(bool flowStateComplete READ flowStateComplete NOTIFY flowStateCompleteChanged)
    Q_PROPERTY(bool showFlowState READ showFlowState NOTIFY showFlowStateChanged)
    Q_PROPERTY(bool flowStatePresented READ flowStatePresented NOTIFY flowStatePresentedChanged)
    Q_PROPERTY(QString flowStateButtonText READ flowStateButtonText NOTIFY flowStateCompleteChanged)
    Q_PROPERTY(
        bool flowStateButtonShowsDot READ flowStateButtonShowsDot NOTIFY flowStateCompleteChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY isConnectedChanged)
    Q_PROPERTY(QString connectionText READ connectionText NOTIFY isConnectedChanged)
    Q_PROPERTY(bool hasProfile READ hasProfile NOTIFY profileChanged)
    Q_PROPERTY(QString profileInitials READ profileInitials NOTIFY profileChanged)
    Q_PROPERTY(QString profileName READ profileName NOTIFY profileChanged)
    Q_PROPERTY(QString profileEmail READ profileEmail NOTIFY profileChanged)

public:
    enum class Screen { Splash, SignIn, Permissions, FlowState, Main };
    Q_ENUM(Screen)

    // Reads "velmora_permissions_setup_done" and "velmora_flow_state_complete" once, now;
    // later writes of those settings do not change what this view decided.
    MainWindowController(AuthService &auth, AppState &appState, Settings &settings,
                         QObject *parent = nullptr);

    // The screen the window shows, first match wins: a splash while the stored session is
    // checked, the sign-in screen, the permissions walkthrough until finished once, the Flow
    // State onboarding until completed or dismissed once (or when asked for), else the main
    // interface.
    Screen screen() const;

    MainTab::Tab selectedTab() const { return m_selectedTab; }
    // Selects a tab of the sidebar; a tab without a screen is ignored.
    Q_INVOKABLE void selectTab(velmora::MainTab::Tab tab);
    QString selectedTabTitle() const;
    SidebarModel *sidebar() { return &m_sidebar; }

    bool permissionsSetupDone() const { return m_permissionsSetupDone; }
    // The permissions walkthrough sets this when it is finished; the window moves on.
    void setPermissionsSetupDone(bool done);

    bool flowStateComplete() const { return m_flowStateComplete; }
    bool showFlowState() const { return m_showFlowState; }
    // Whether the Flow State screen is presented: asked for, else not once completed, else
    // until it was dismissed.
    bool flowStatePresented() const;
    QString flowStateButtonText() const;
    bool flowStateButtonShowsDot() const { return !m_flowStateComplete; }

    bool isConnected() const;
    QString connectionText() const;

    bool hasProfile() const;
    QString profileInitials() const;
    // The display name, or "User" when the account has none.
    QString profileName() const;
    QString profileEmail() const;

    // The profile card's gear: the Settings tab, without animation.
    Q_INVOKABLE void openSettings() { selectTab(MainTab::Settings); }
    // The sidebar's Flow State button and the settings' Start/Re-run: shows the Flow State
    // screen. Only the main interface reacts; elsewhere the request is ignored.
    Q_INVOKABLE void startFlowState();
    // The Flow State screen was left (completed or not). Unless Flow State was complete when
    // this view was built, records the dismissal so it is not shown by itself again.
    Q_INVOKABLE void closeFlowState();
    // Starts over as a newly built main view: Chat tab, no Flow State request, both settings
    // read again.
    Q_INVOKABLE void reload();

signals:
    void screenChanged();
    void selectedTabChanged();
    void permissionsSetupDoneChanged();
    void flowStateCompleteChanged();
    void showFlowStateChanged();
    void flowStatePresentedChanged();
    void isConnectedChanged();
    void profileChanged();

private:
    void updateScreen();
    void setShowFlowState(bool on);

    AuthService &m_auth;
    AppState &m_appState;
    Settings &m_settings;
    SidebarModel m_sidebar;
    MainTab::Tab m_selectedTab = MainTab::Chat;
    bool m_permissionsSetupDone = false;
    bool m_flowStateComplete = false;
    bool m_showFlowState = false;
    Screen m_screen = Screen::Splash;
    bool m_flowStatePresented = false;
};

} // namespace velmora
