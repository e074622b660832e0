#include "streaming_paragraphs.h"

#include "inline_markdown.h"
#include "appstate/typewriter_manager.h"

namespace velmora {

StreamingParagraphs::StreamingParagraphs(TypewriterManager &typewriter, QObject *parent)
    : QAbstractListModel(parent), m_typewriter(typewriter)
{
    connect(&m_typewriter, &TypewriterManager::displayedTextChanged, this,
            &StreamingParagraphs::update);
    update();
}

int StreamingParagraphs::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_paragraphs.size());
}

QVariant StreamingParagraphs::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Paragraph &p = m_paragraphs[size_t(index.row())];
    if (role == TextRole || role == Qt::DisplayRole)
        return p.text;
    if (role == HtmlRole)
        return p.html;
    return {};
}

QHash<int, QByteArray> StreamingParagraphs::roleNames() const
{
    return {{TextRole, "text"}, {HtmlRole, "html"}};
}

StreamingParagraphs::Paragraph StreamingParagraphs::make(qsizetype start, QString text)
{
    Paragraph p;
    p.start = start;
    p.html = renderInlineMarkdown(text);
    p.text = std::move(text);
    return p;
}

void StreamingParagraphs::update()
{
    const QString shown = m_typewriter.displayedText();
    const QStringView view(shown);
    // Growth keeps every paragraph but the last; anything else starts over. The paragraphs
    // themselves tell whether the text before the last one is unchanged, so no copy of the
    // shown text is kept (one would make the typewriter copy it on its next append).
    const auto keepsEarlierParagraphs = [&] {
        for (std::size_t i = 0; i + 1 < m_paragraphs.size(); ++i) {
            const Paragraph &p = m_paragraphs[i];
            const qsizetype end = p.start + p.text.size();
            if (end >= view.size() || view[end] != u'\n' ||
                view.sliced(p.start, p.text.size()) != p.text)
                return false;
        }
        return true;
    };
    // The last paragraph runs to the end of the text the paragraphs were made from.
    const bool grows = !m_paragraphs.empty() &&
                       shown.size() >= m_paragraphs.back().start + m_paragraphs.back().text.size() &&
                       keepsEarlierParagraphs();
    qsizetype from = 0;
    if (grows) {
        from = m_paragraphs.back().start;
    } else if (!m_paragraphs.empty()) {
        beginResetModel();
        m_paragraphs.clear();
        endResetModel();
    }

    // Cut shown[from..] at line breaks; the first piece replaces the last paragraph.
    std::vector<Paragraph> pieces;
    qsizetype start = from;
    while (true) {
        const qsizetype newline = shown.indexOf(u'\n', start);
        const qsizetype end = newline < 0 ? shown.size() : newline;
        pieces.push_back(make(start, shown.sliced(start, end - start)));
        if (newline < 0)
            break;
        start = newline + 1;
    }
    if (shown.isEmpty())
        pieces.clear();

    if (grows && !pieces.empty()) {
        const int last = int(m_paragraphs.size()) - 1;
        if (m_paragraphs.back().text != pieces.front().text) {
            m_paragraphs.back() = std::move(pieces.front());
            emit dataChanged(index(last), index(last));
        }
        pieces.erase(pieces.begin());
    }
    if (!pieces.empty()) {
        const int first = int(m_paragraphs.size());
        beginInsertRows({}, first, first + int(pieces.size()) - 1);
        for (Paragraph &p : pieces)
            m_paragraphs.push_back(std::move(p));
        endInsertRows();
    }
}

} // namespace velmora
