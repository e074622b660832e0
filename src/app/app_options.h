#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QUrl>

namespace velmora {

// How this run of the app was asked to start.
struct AppOptions
{
    bool localMode = false;                    // --local: talk to the local agent service
    bool selfTest = false;                     // load the views, report, quit
    QString settingsFile;                      // empty: the user's settings
    const QElapsedTimer *sinceStart = nullptr; // for the timing marks of the benchmarks
    QUrl cloudUrl;                             // empty: the built-in cloud service address
};

} // namespace velmora
