// theme-preview: shows every theme component and every symbol in one window, in the desktop's
// appearance or, with --dark or --light, in the one asked for.
#include "platform/appearance/color_scheme_source.h"
#include "platform/appearance/desktop_color_scheme.h"
#include "velmora_theme.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QtQml/qqmlextensionplugin.h>

Q_IMPORT_QML_PLUGIN(Velmora_ThemePlugin)

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    using velmora::ColorSchemeSource;

    ColorSchemeSource *source = nullptr;
    const QStringList args = app.arguments();
    if (args.contains(u"--dark"_qs) || args.contains(u"--light"_qs)) {
        source = new ColorSchemeSource(&app);
        source->setPreference(args.contains(u"--dark"_qs)
                                  ? ColorSchemeSource::Preference::PreferDark
                                  : ColorSchemeSource::Preference::PreferLight);
    } else {
        source = velmora::createDesktopColorSchemeSource(&app);
    }
    velmora::VelmoraTheme theme(source);
    velmora::VelmoraTheme::setSharedInstance(&theme);

    QQmlApplicationEngine engine;
    engine.addImportPath(u"qrc:/qt/qml"_qs);
    engine.load(QUrl(u"qrc:/velmora/preview/qml/ThemePreview.qml"_qs));
    if (engine.rootObjects().isEmpty())
        return 1;
    return app.exec();
}
