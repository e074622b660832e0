#include "symbol_catalog.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>

namespace velmora::symbols {

namespace {

Q_LOGGING_CATEGORY(lcSymbols, "velmora.theme.symbols")

const QString resourceFolder = QStringLiteral(":/qt/qml/Velmora/Theme/symbols/");

struct Table
{
    QStringList names;
    QSet<QString> known;
    QString fallback;
};

const Table &table()
{
    // Read once; the table is immutable resource data.
    static const Table loaded = [] {
        Table t;
        QFile file(resourceFolder + QStringLiteral("symbols.json"));
        if (!file.open(QIODevice::ReadOnly)) {
            qCWarning(lcSymbols) << "[theme] symbol table missing from the resources";
            return t;
        }
        const QJsonObject root = QJsonDocument::fromJson(file.readAll()).object();
        t.names = root.value(u"symbols").toObject().keys();
        t.names.sort();
        t.known = QSet<QString>(t.names.cbegin(), t.names.cend());
        t.fallback = root.value(u"fallback").toString();
        return t;
    }();
    return loaded;
}

} // namespace

QStringList names()
{
    return table().names;
}

QString fallbackName()
{
    return table().fallback;
}

bool isKnown(const QString &name)
{
    return table().known.contains(name);
}

QString resolve(const QString &name)
{
    if (isKnown(name))
        return name;
    // Main thread only, like every view.
    static QSet<QString> reported;
    if (!reported.contains(name)) {
        reported.insert(name);
        qCWarning(lcSymbols).noquote()
            << "[theme] unknown symbol" << ('"' + name + '"') << "drawn as" << fallbackName();
    }
    return fallbackName();
}

QString resourcePath(const QString &name)
{
    return resourceFolder + name + QStringLiteral(".svg");
}

QImage render(const QString &name, QSize pixelSize, const QColor &color)
{
    if (pixelSize.isEmpty())
        return {};
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QSvgRenderer renderer(resourcePath(resolve(name)));
    if (!renderer.isValid())
        return image;

    QSizeF box = renderer.viewBoxF().size();
    if (box.isEmpty())
        box = QSizeF(1, 1);
    box.scale(QSizeF(pixelSize), Qt::KeepAspectRatio);
    const QRectF target((pixelSize.width() - box.width()) / 2,
                        (pixelSize.height() - box.height()) / 2, box.width(), box.height());

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, target);
    // Keep the symbol's coverage, replace its colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    painter.fillRect(image.rect(), color);
    return image;
}

} // namespace velmora::symbols
