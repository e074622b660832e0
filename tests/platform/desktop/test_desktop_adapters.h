#pragma once

#include <QObject>

class TestDesktopAdapters : public QObject
{
    Q_OBJECT

private slots:
    void splitsExecLines_data();
    void splitsExecLines();
    void findsDesktopEntries();
    void launchesDesktopEntry();
    void detachedStartFailure();
    void screenshotIsPng();
    void clipboardRoundTrip();
    void typesIntoFocusedWindow();
};
