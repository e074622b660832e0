#pragma once

#include <QObject>

// Which screen the main window shows, its sidebar, Flow State button and profile card.
class MainWindowTest : public QObject
{
    Q_OBJECT
private slots:
    void gating_data();
    void gating();
    void splashWhileValidating();
    void flowStateClosing_data();
    void flowStateClosing();
    void startFlowStateOnlyFromMainInterface();
    void sidebar();
    void initials_data();
    void initials();
    void profileCard();
    void reloadStartsOver();
};

// The tray panel: plan badge, tone chips and their two settings, the window rows.
class MenuBarTest : public QObject
{
    Q_OBJECT
private slots:
    void planBadge_data();
    void planBadge();
    void toneChips();
    void newConversation();
};

// The Settings tab: autostart entry, local mode, permissions, shortcuts, tones, sections.
class SettingsScreenTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void autostartEntry();
    void autostartExecArgument_data();
    void autostartExecArgument();
    void launchAtLoginSwitch();
    void localModeSwitch();
    void agentModel();
    void runAgentActionsSetting();
    void permissions();
    void permissionEnableButtons();
    void shortcuts();
    void globalKeys();
    void toneChipsAndFlowState();
    void openStartsOver();

private:
    QByteArray m_savedConfigHome;
    bool m_hadConfigHome = false;
};

// The sign-in screen and the Account tab.
class SignInAndAccountTest : public QObject
{
    Q_OBJECT
private slots:
    void buttonState_data();
    void buttonState();
    void buttonWhileLoading();
    void submitPassesFieldsUnchanged_data();
    void submitPassesFieldsUnchanged();
    void errorAndModeSwitch();
    void formClearedOnceSignedIn();
    void accountCards_data();
    void accountCards();
    void signOut();
};

class UpdateCheckerTest : public QObject
{
    Q_OBJECT
private slots:
    void compareVersions_data();
    void compareVersions();
    void check_data();
    void check();
    void feedAddress();
    void oneCheckAtATime();
};

class CommandLineTest : public QObject
{
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void transcribeOptions();
    void languageOption_data();
    void languageOption();
    void newConversationOption();
    void holdCommands_data();
    void holdCommands();
};

// Where an installed Velmora finds its service and icons, from the folder it runs from; the
// build's own service only from inside the build folder.
class InstallLayoutTest : public QObject
{
    Q_OBJECT
private slots:
    void placesBelowThePrefix_data();
    void placesBelowThePrefix();
    void serviceProgram_data();
    void serviceProgram();
    void appIconFromTheInstalledTheme();
    void appIconFallsBackToTheBuiltInOne();
};

#ifdef VELMORA_APP_QML_DIR
// The QML views over real controllers: they load without warnings, bind, name every control
// for accessibility, and their buttons reach the controllers.
class ViewsTest : public QObject
{
    Q_OBJECT
private slots:
    void signInScreen();
    void settingsScreen();
    void accountScreen();
    void menuBarPanel();
};
#endif

// The Voice tab's controller and list: the bound key, statistics text, history rows with
// search, row actions.
class VoiceScreenTest : public QObject
{
    Q_OBJECT
private slots:
    void wordsText_data();
    void wordsText();
    void historyRowsAndSearch();
    void rowActionsAndClearing();
    void dictationKeyChoice();
    void spokenLanguageChoice();
};

// One Velmora per user and display, found through a socket in the user's runtime folder.
class SingleInstanceTest : public QObject
{
    Q_OBJECT
private slots:
    void socketInTheRuntimeFolder_data();
    void socketInTheRuntimeFolder();
    void requestReachesTheRunningInstance_data();
    void requestReachesTheRunningInstance();
    void holdCommandReachesTheRunningInstance_data();
    void holdCommandReachesTheRunningInstance();
    void holdCommandWithoutRunningInstance();
    void holdCommandFromAnotherEnvironment_data();
    void holdCommandFromAnotherEnvironment();
    void oneInstancePerSession_data();
    void oneInstancePerSession();
};
