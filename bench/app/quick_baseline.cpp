// The baseline of the start-up benchmark: a bare Qt Quick window with a line of text. Writes
// "first-frame-ms T" to the file named by VELMORA_PERF_LOG when its first frame is drawn,
// then quits.
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQuickView>
#include <QQmlEngine>
#include <QQmlComponent>

int main(int argc, char *argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QGuiApplication app(argc, argv);
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    QQmlComponent component(view.engine());
    component.setData("import QtQuick\nRectangle { color: \"white\"; Text { anchors.centerIn: parent; text: \"Hello\" } }",
                      QUrl());
    view.setContent(QUrl(), &component, component.create());
    view.resize(900, 700);
    QObject::connect(&view, &QQuickWindow::frameSwapped, &app, [&] {
        QFile out(qEnvironmentVariable("VELMORA_PERF_LOG"));
        if (out.open(QIODevice::WriteOnly | QIODevice::Append))
            out.write("first-frame-ms " + QByteArray::number(sinceStart.elapsed()) + "\n");
        QMetaObject::invokeMethod(&app, &QCoreApplication::quit, Qt::QueuedConnection);
    }, Qt::QueuedConnection);
    view.show();
    return app.exec();
}
