// Qt Quick Test runner for the theme's QML components.
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "graphics_drivers.h"

// Links the theme's QML module into this runner so the tests can import it.
Q_IMPORT_QML_PLUGIN(Velmora_ThemePlugin)

class Setup : public QObject
{
    Q_OBJECT

public slots:
    // After the last QML test, pins the loaded graphics drivers so leak reports keep their frames.
    void cleanupTestCase() { velmora::testing::keepGraphicsDriversLoaded(); }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
        // The trailing slash lets QML tests append a file name to testDataUrl directly.
        engine->rootContext()->setContextProperty(
            QStringLiteral("testDataUrl"),
            QUrl::fromLocalFile(QStringLiteral(THEME_TEST_DATA "/")).toString());
    }
};

QUICK_TEST_MAIN_WITH_SETUP(theme_qml, Setup)

#include "qml_main.moc"
