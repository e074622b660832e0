#pragma once

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

namespace velmora::testing {

// The item with this object name under `root`, searched through the visual tree (delegates
// of a Repeater or ListView are not QObject children of anything in the view).
inline QQuickItem *findItem(QQuickItem *root, const QString &name)
{
    if (!root)
        return nullptr;
    if (root->objectName() == name)
        return root;
    for (QQuickItem *child : root->childItems())
        if (QQuickItem *found = findItem(child, name))
            return found;
    return nullptr;
}

// The label assistive technology reads for an item, as set in QML (the attached object is a
// child of its item): its `Accessible.name`, or for a password field, whose name Qt withholds,
// its `Accessible.description`.
inline QString accessibleName(QQuickItem *item)
{
    for (QObject *child : item->children())
        if (qstrcmp(child->metaObject()->className(), "QQuickAccessibleAttached") == 0)
            return child->property(child->property("passwordEdit").toBool() ? "description"
                                                                              : "name")
                .toString();
    return {};
}

inline bool inheritsClass(const QMetaObject *meta, const char *name)
{
    for (; meta; meta = meta->superClass())
        if (qstrcmp(meta->className(), name) == 0)
            return true;
    return false;
}

// Every text shown under `root`: labels and the text edits that show chat messages.
inline QStringList textsUnder(QQuickItem *root)
{
    QStringList texts;
    if (!root || !root->isVisible())
        return texts;
    if (inheritsClass(root->metaObject(), "QQuickText") ||
        inheritsClass(root->metaObject(), "QQuickTextEdit"))
        texts << root->property("text").toString();
    for (QQuickItem *child : root->childItems())
        texts << textsUnder(child);
    return texts;
}

// Every visible button, switch and text field under `root` that carries no accessible name.
inline QStringList unnamedControls(QQuickItem *root)
{
    QStringList unnamed;
    if (!root)
        return unnamed;
    const QMetaObject *meta = root->metaObject();
    const bool interactive =
        inheritsClass(meta, "QQuickAbstractButton") || inheritsClass(meta, "QQuickTextInput");
    if (interactive && root->isVisible() && accessibleName(root).isEmpty())
        unnamed << QString::fromLatin1(meta->className()) + u' ' + root->objectName();
    for (QQuickItem *child : root->childItems())
        unnamed << unnamedControls(child);
    return unnamed;
}

// The visible buttons under `root` (every AbstractButton), by their accessible names.
inline QList<QQuickItem *> visibleButtons(QQuickItem *root)
{
    QList<QQuickItem *> buttons;
    if (!root || !root->isVisible())
        return buttons;
    if (inheritsClass(root->metaObject(), "QQuickAbstractButton"))
        buttons << root;
    for (QQuickItem *child : root->childItems())
        buttons << visibleButtons(child);
    return buttons;
}

// Clicks the middle of a visible, enabled item of `window`; false when it cannot be clicked.
inline bool clickItem(QQuickWindow &window, QQuickItem *item)
{
    if (!item || !item->isVisible() || !item->isEnabled())
        return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    // A window that just grew is resized by the window system a moment later.
    const auto inside = [&window, centre] {
        return QRectF(0, 0, window.width(), window.height()).contains(centre);
    };
    if (!QTest::qWaitFor(inside, 2000))
        return false;
    QTest::mouseClick(&window, Qt::LeftButton, {}, centre.toPoint());
    return true;
}

// Waits until `item` keeps its place in the window over two frames in a row: a view that just
// filled in may lay itself out again a frame later (a scroll bar that appears narrows a grid and
// moves its cells), and a click aimed before that lands beside the item. False after `timeout`.
inline bool waitUntilSteady(QQuickWindow &window, QQuickItem *item, int timeout = 3000)
{
    if (!item)
        return false;
    QElapsedTimer clock;
    clock.start();
    QRectF last;
    int still = 0;
    while (clock.elapsed() < timeout) {
        const QRectF place = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
        still = place == last ? still + 1 : 0;
        if (still >= 2)
            return true;
        last = place;
        QSignalSpy swapped(&window, &QQuickWindow::frameSwapped);
        window.update();
        swapped.wait(200);
    }
    return false;
}

} // namespace velmora::testing
