#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace velmora {

class TypewriterManager;

// The text a typewriter shows, cut at line breaks into paragraphs, each with its inline
// Markdown rendered. As the text grows only the last paragraph changes and new ones are
// added, so a view that shows one item per paragraph lays out only what changed: a long reply
// costs the same per reveal step at its end as at its start. Roles:
//   text   string   the paragraph, without its line break
//   html   string   the paragraph as rich text (inline Markdown rendered)
class StreamingParagraphs : public QAbstractListModel
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The chat controller makes it")

public:
    enum Role { TextRole = Qt::UserRole + 1, HtmlRole };

    explicit StreamingParagraphs(TypewriterManager &typewriter, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

private:
    struct Paragraph
    {
        qsizetype start = 0; // offset of the paragraph in the shown text
        QString text;
        QString html;
    };

    void update();
    static Paragraph make(qsizetype start, QString text);

    TypewriterManager &m_typewriter;
    std::vector<Paragraph> m_paragraphs;
};

} // namespace velmora
