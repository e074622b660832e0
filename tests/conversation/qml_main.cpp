// Qt Quick Test runner for the chat screen's views, driven by fake controllers.
#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>
#include <QtQuickTest>

#include "graphics_drivers.h"

Q_IMPORT_QML_PLUGIN(Velmora_ThemePlugin)
Q_IMPORT_QML_PLUGIN(Velmora_ConversationPlugin)

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void cleanupTestCase() { velmora::testing::keepGraphicsDriversLoaded(); }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        engine->addImportPath(QStringLiteral("qrc:/qt/qml"));
    }
};

QUICK_TEST_MAIN_WITH_SETUP(conversation_qml, Setup)

#include "qml_main.moc"
