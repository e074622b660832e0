/*
 * Checks chooseSceneRenderer case by case. Each row builds a GraphicsEnvironment from four inputs:
 * whether the user chose a renderer, the Qt platform name, the X server's extensions and whether a
 * render node exists. It then compares the SceneRenderer that comes back.
 */
#include "platform/graphics/scene_renderer.h"
#include "test_classes.h"

#include <QTest>

using namespace velmora;
using namespace Qt::StringLiterals;

// QTest::addColumn<SceneRenderer> and QFETCH need the enum registered as a metatype.
Q_DECLARE_METATYPE(velmora::SceneRenderer)

void SceneRendererTest::choose_data()
{
    QTest::addColumn<bool>("userChose");
    QTest::addColumn<QString>("platform");
    QTest::addColumn<QStringList>("extensions");
    QTest::addColumn<bool>("renderNode");
    QTest::addColumn<SceneRenderer>("expected");

    const auto Default = SceneRenderer::Default;
    const auto Software = SceneRenderer::Software;
    // A render node alone says nothing about X11: a remote or virtual X server may run on a
    // machine with a GPU it does not use.
    QTest::newRow("X11 with DRI3")
        << false << u"xcb"_s << QStringList{u"DRI3"_s} << true << Default;
    QTest::newRow("X11 with DRI2 only")
        << false << u"xcb"_s << QStringList{u"DRI2"_s} << true << Default;
    QTest::newRow("X11, NVIDIA's driver")
        << false << u"xcb"_s << QStringList{u"NV-GLX"_s} << false << Default;
    // No DRI2, DRI3 or NV-GLX extension on xcb gives Software even when a render node exists,
    // unless the user chose.
    QTest::newRow("X11 without DRI (Xvfb, VNC)")
        << false << u"xcb"_s << QStringList{} << true << Software;
    QTest::newRow("X11 without DRI, user chose")
        << true << u"xcb"_s << QStringList{} << false << Default;
    QTest::newRow("Wayland with a render node")
        << false << u"wayland"_s << QStringList{} << true << Default;
    QTest::newRow("Wayland without one")
        << false << u"wayland"_s << QStringList{} << false << Software;
    QTest::newRow("Wayland without one, user chose")
        << true << u"wayland"_s << QStringList{} << false << Default;
    // Offscreen gives Default even without a render node.
    QTest::newRow("offscreen") << false << u"offscreen"_s << QStringList{} << false << Default;
}

void SceneRendererTest::choose()
{
    QFETCH(bool, userChose);
    QFETCH(QString, platform);
    QFETCH(QStringList, extensions);
    QFETCH(bool, renderNode);
    QFETCH(SceneRenderer, expected);
    const GraphicsEnvironment environment{userChose, platform, extensions, renderNode};
    QCOMPARE(chooseSceneRenderer(environment), expected);
}
