#pragma once

#include <QObject>
#include <QPalette>

// Which renderer the app picks for the display it starts on.
class SceneRendererTest : public QObject
{
    Q_OBJECT
private slots:
    void choose_data();
    void choose();
};

// The desktop's colour-scheme preference read from the settings portal.
class PortalTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void readsPortal_data();
    void readsPortal();
    void followsPortalSettingChanged();

private:
    QPalette m_originalPalette;
};

// The commands that open the desktop's settings pages.
class SettingsOpenerTest : public QObject
{
    Q_OBJECT
private slots:
    void settingsCommands_data();
    void settingsCommands();
};

// The microphone, screen and keyboard probes against servers and displays of the test's own.
class PermissionProbesTest : public QObject
{
    Q_OBJECT
private slots:
    void pulseProbe();
    void screenProbe();
};

// The Wayland paths of paste, clipboard, panel and screenshots.
class WaylandOutputTest : public QObject
{
    Q_OBJECT
private slots:
    void portalPasteSendsChord_data();
    void portalPasteSendsChord();
    void portalPasteRefused_data();
    void portalPasteRefused();
    void portalPasteAsksOnceForConcurrentPastes();
    void portalPasteAfterSessionEnds();
    void portalPasteKeysRejected();
    void portalScreenshot_data();
    void portalScreenshot();
    void portalScreenshotFails_data();
    void portalScreenshotFails();
    void portalSilentTimesOut();
    void dataControlClipboard();
    void dataControlClipboardFallsBack_data();
    void dataControlClipboardFallsBack();
    void virtualKeyboardPaste_data();
    void virtualKeyboardPaste();
    void virtualKeyboardPasteFails_data();
    void virtualKeyboardPasteFails();
    void pasteOrder_data();
    void pasteOrder();
    void choosesPaths_data();
    void choosesPaths();
    void describesPaths();
    void readsCompositorGlobals_data();
    void readsCompositorGlobals();
};
