/*
 * Writes timing marks to a log file, driven by a window's frame swaps, a precise 16 ms timer and
 * the application's streaming state. If the file cannot be opened, the constructor returns before
 * making any connection, so nothing is measured. The first-frame mark is written once. The frame
 * and gap marks are taken only between stream-start and stream-end, each measured against the
 * previous timestamp.
 */
#include "perf_probe.h"

#include "conversation/app_state.h"
#include "main_window_controller.h"

#include <QQuickWindow>
#include <QSGRendererInterface>

namespace velmora {

PerfProbe::PerfProbe(const QString &path, const QElapsedTimer &sinceStart, QQuickWindow &window,
                     MainWindowController &mainWindow, AppState &appState, QObject *parent)
    : QObject(parent), m_file(path), m_sinceStart(sinceStart), m_window(&window),
      m_mainWindow(mainWindow), m_appState(appState)
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return;
    // A direct connection makes the lambda run in the emitting thread instead of being queued to
    // this object's thread.
    connect(&window, &QQuickWindow::frameSwapped, this, [this] {
        if (!m_firstFrameSeen && m_mainWindow.screen() == MainWindowController::Screen::Main) {
            m_firstFrameSeen = true;
            write("first-main-frame-ms " + QByteArray::number(m_sinceStart.elapsed()));
            // The window is held through a QPointer, so a destroyed window is reported as
            // hardware-api rather than dereferenced.
            const bool software = m_window && m_window->rendererInterface()->graphicsApi() ==
                                                   QSGRendererInterface::Software;
            write(software ? "renderer software" : "renderer hardware-api");
        }
        if (m_appState.isStreaming()) {
            // The first frame of a stream only starts the clock, since stream-start invalidated
            // it; for example, frames at 0, 17.3 and 33.1 ms give frame-ms 17.30 and then 15.80.
            if (m_lastFrame.isValid())
                write("frame-ms " + QByteArray::number(m_lastFrame.nsecsElapsed() / 1e6, 'f', 2));
            m_lastFrame.start();
        }
    }, Qt::DirectConnection);
    m_ticker.setTimerType(Qt::PreciseTimer);
    m_ticker.setInterval(16);
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        write("gap-ms " + QByteArray::number(m_lastTick.nsecsElapsed() / 1e6, 'f', 2));
        m_lastTick.start();
    });
    connect(&m_appState, &AppState::isStreamingChanged, this, [this] {
        if (m_appState.isStreaming()) {
            write("stream-start");
            // The tick clock restarts here so that the first gap is measured from the stream
            // start.
            m_lastTick.start();
            m_lastFrame.invalidate();
            m_ticker.start();
        } else {
            m_ticker.stop();
            write("stream-end");
        }
    });
}

void PerfProbe::write(const QByteArray &line)
{
    // frameSwapped arrives on the render thread; a line is one write, so lines stay whole.
    m_file.write(line + '\n');
}

} // namespace velmora
