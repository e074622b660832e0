#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QTimer>

class QQuickWindow;

namespace velmora {

class AppState;
class MainWindowController;

// Timing marks for the benchmarks, written only when VELMORA_PERF_LOG names a file:
//   first-main-frame-ms T   the first frame showing the main interface, T ms after start
//   renderer R               then which renderer drew it: "software" (Qt Quick's raster
//                            renderer) or "hardware-api" (OpenGL, whatever implements it)
//   stream-start / stream-end   a chat reply begins and ends streaming
//   gap-ms G                 while a reply streams, the time between two runs of a 16 ms timer
//                            on the UI thread (how late the thread was to draw)
//   frame-ms F               while a reply streams, the time between two drawn frames
class PerfProbe : public QObject
{
    Q_OBJECT

public:
    PerfProbe(const QString &path, const QElapsedTimer &sinceStart, QQuickWindow &window,
              MainWindowController &mainWindow, AppState &appState, QObject *parent = nullptr);

private:
    void write(const QByteArray &line);

    QFile m_file;
    const QElapsedTimer &m_sinceStart;
    QPointer<QQuickWindow> m_window;
    MainWindowController &m_mainWindow;
    AppState &m_appState;
    bool m_firstFrameSeen = false;
    QTimer m_ticker;
    QElapsedTimer m_lastTick;
    QElapsedTimer m_lastFrame;
};

} // namespace velmora
