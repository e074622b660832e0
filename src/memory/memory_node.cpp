/*
 * Derives what the memory screen shows for a knowledge node: a lowercase type, a display name, the
 * full content, a section label and a colour, using a fixed type table and a fixed section order.
 * MemoryItem computes these once per node, plus lowercased search keys, so searching compares
 * against precomputed strings. displayedRows filters an index order by a trimmed query and by type
 * filters. groupRows stably sorts indices into sections, and groupSortedRows splits runs of one
 * type into groups.
 */
#include "memory/memory_node.h"

#include "conversation/graphemes.h"

#include <QLocale>

#include <algorithm>
#include <array>
#include <numeric>

using namespace Qt::StringLiterals;

namespace velmora::memory {

namespace {

// An absent string and an empty one are treated alike.
bool nonEmpty(const std::optional<QString> &s)
{
    return s && !s->isEmpty();
}

// An id split at its first colon into at most two pieces, empty pieces dropped: leading
// colons are skipped, and what follows the separating colon is kept whole.
QStringList idPieces(const QString &id)
{
    qsizetype start = 0;
    while (start < id.size() && id.at(start) == u':')
        ++start;
    if (start == id.size())
        return {};
    // "::person:ann:b" skips the two leading colons and gives ["person", "ann:b"]; "person:" gives
    // ["person"]; "::" gives an empty list.
    const qsizetype colon = id.indexOf(u':', start);
    if (colon < 0)
        return {id.mid(start)};
    QStringList pieces{id.mid(start, colon - start)};
    if (colon + 1 < id.size())
        pieces << id.mid(colon + 1);
    return pieces;
}

struct TypeEntry
{
    QLatin1StringView type;
    QLatin1StringView title; // empty: "Other", and the chip shows the type capitalised
    QRgb color;
};

// The named colours the types are drawn in; the same shades in light and dark appearance.
namespace named {
constexpr QRgb blue = 0xff3b82f6;
constexpr QRgb purple = 0xffa855f7;
constexpr QRgb orange = 0xfff97316;
constexpr QRgb mint = 0xff2ec4a6;
constexpr QRgb red = 0xffef4444;
constexpr QRgb green = 0xff22c55e;
constexpr QRgb teal = 0xff0ea5a4;
constexpr QRgb indigo = 0xff6366f1;
constexpr QRgb yellow = 0xffeab308;
constexpr QRgb pink = 0xffec4899;
constexpr QRgb cyan = 0xff06b6d4;
constexpr QRgb gray = 0xff8e8e93;
} // namespace named

// Looked up by exact match in entryFor. A type not in the table gets gray in colorForType and
// "Other" or its capitalised name as a label.
constexpr std::array kTypes{
    TypeEntry{"person"_L1, "People"_L1, named::blue},
    TypeEntry{"entity"_L1, "Things"_L1, named::purple},
    TypeEntry{"fact"_L1, "Facts"_L1, named::blue},
    TypeEntry{"preference"_L1, "Preferences"_L1, named::orange},
    TypeEntry{"decision"_L1, "Decisions"_L1, named::mint},
    TypeEntry{"frustration"_L1, "Frustrations"_L1, named::red},
    TypeEntry{"project"_L1, "Projects"_L1, named::green},
    TypeEntry{"location"_L1, "Places"_L1, named::teal},
    TypeEntry{"session"_L1, "Sessions"_L1, named::indigo},
    TypeEntry{"memory"_L1, "Memories"_L1, named::green},
    TypeEntry{"concept"_L1, {}, named::purple},
    TypeEntry{"document"_L1, {}, named::orange},
    TypeEntry{"event"_L1, {}, named::red},
    TypeEntry{"note"_L1, {}, named::yellow},
    TypeEntry{"task"_L1, {}, named::pink},
    TypeEntry{"tool"_L1, {}, named::cyan},
    TypeEntry{"file"_L1, {}, named::indigo},
};

// sectionRank is the position in this list; a type not listed, "location" included, ranks after
// all of these.
constexpr std::array kSectionOrder{"person"_L1,     "entity"_L1,   "fact"_L1,
                                   "preference"_L1, "decision"_L1, "frustration"_L1,
                                   "project"_L1,    "memory"_L1,   "session"_L1};

const TypeEntry *entryFor(const QString &type)
{
    const auto it = std::find_if(kTypes.begin(), kTypes.end(),
                                 [&type](const TypeEntry &e) { return e.type == type; });
    return it == kTypes.end() ? nullptr : &*it;
}

bool isBlank(QChar c)
{
    // Tabs and Unicode space separators count as blanks; line breaks do not, so trimmedBlanks
    // keeps them.
    return c == u'\t' || c.category() == QChar::Separator_Space;
}

} // namespace

QString nodeTypeOf(const std::optional<QString> &type, const QString &id)
{
    // A missing, empty or "unknown" type falls back to the id's first piece: with no type and id
    // "Person:ann", the result is "person"; an id without a colon gives "unknown".
    if (nonEmpty(type) && *type != u"unknown"_s)
        return type->toLower();
    if (id.contains(u':')) {
        const QStringList pieces = idPieces(id);
        return pieces.isEmpty() ? u"unknown"_s : pieces.first().toLower();
    }
    return u"unknown"_s;
}

QString displayNameOf(const std::optional<QString> &name, const std::optional<QString> &label,
                      const std::optional<QString> &title, const std::optional<QString> &text,
                      const QString &id)
{
    // The first non-empty field among name, label and title is used, in that order.
    for (const auto *candidate : {&name, &label, &title})
        if (nonEmpty(*candidate))
            return **candidate;
    if (nonEmpty(text)) {
        // No more code units than characters: a short text needs no counting.
        if (text->size() <= 60)
            return *text;
        // Cut to 60 graphemes. If the text holds no more than 60 graphemes despite having more
        // code units, it is returned whole, with no "..." added.
        const QString head = leadingGraphemes(*text, 60);
        return head.size() == text->size() ? *text : head + u"..."_s;
    }
    // The last fallback uses the id's last piece: "person:ann_lee-smith" becomes "ann lee smith",
    // then "Ann Lee Smith".
    QString base = id;
    if (id.contains(u':')) {
        const QStringList pieces = idPieces(id);
        if (!pieces.isEmpty())
            base = pieces.last();
    }
    base.replace(u'_', u' ').replace(u'-', u' ');
    return capitalizedWords(base);
}

std::optional<QString> fullContentOf(const std::optional<QString> &content,
                                     const std::optional<QString> &text,
                                     const std::optional<QString> &summary,
                                     const std::optional<QString> &description)
{
    for (const auto *candidate : {&content, &text, &summary, &description})
        if (nonEmpty(*candidate))
            return **candidate;
    return std::nullopt;
}

QString typeLabel(const QString &nodeType)
{
    const TypeEntry *entry = entryFor(nodeType);
    // For a listed type without a title, this gives "Other" for the section header, while
    // friendlyTypeLabel gives the capitalised type, such as "Concept", for the chip.
    return entry && !entry->title.isEmpty() ? QString(entry->title) : u"Other"_s;
}

QString friendlyTypeLabel(const QString &nodeType)
{
    const TypeEntry *entry = entryFor(nodeType);
    return entry && !entry->title.isEmpty() ? QString(entry->title) : capitalizedWords(nodeType);
}

QColor colorForType(const QString &nodeType)
{
    const TypeEntry *entry = entryFor(nodeType);
    return QColor::fromRgba(entry ? entry->color : named::gray);
}

int sectionRank(const QString &nodeType)
{
    // When the type is missing, find returns end, so the rank is the list's size, 9.
    const auto it = std::find(kSectionOrder.begin(), kSectionOrder.end(), nodeType);
    return int(it - kSectionOrder.begin());
}

QString capitalizedWords(const QString &text)
{
    const QLocale locale;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        // Whitespace is copied unchanged, so spacing is kept. Each word gets an upper-cased first
        // grapheme and a lower-cased rest, using the default locale: "hELLO wORLD" becomes "Hello
        // World".
        if (text.at(i).isSpace()) {
            out += text.at(i++);
            continue;
        }
        qsizetype end = i;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        const QString word = text.mid(i, end - i);
        const QString first = leadingGraphemes(word, 1);
        out += locale.toUpper(first) + locale.toLower(word.mid(first.size()));
        i = end;
    }
    return out;
}

QString trimmedBlanks(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && isBlank(text.at(start)))
        ++start;
    while (end > start && isBlank(text.at(end - 1)))
        --end;
    return text.mid(start, end - start);
}

// --- items --------------------------------------------------------------------------------

MemoryItem::MemoryItem(KnowledgeNode n)
    : node(std::move(n)), type(nodeType(node)), rank(sectionRank(type)), name(displayName(node)),
      content(fullContent(node))
{
    if (content) {
        // The preview is at most 200 graphemes of content, and it stays empty when it equals the
        // name so the card does not repeat it.
        const QString head = content->size() <= 200 ? *content : leadingGraphemes(*content, 200);
        if (head != name)
            preview = head;
    }
    // The keys are lowered once here, which is why matchesLowered expects a query that is already
    // lowercase.
    m_nameKey = name.toLower();
    if (content)
        m_contentKey = content->toLower();
    if (node.aliases)
        for (const QString &alias : *node.aliases)
            m_aliasKeys << alias.toLower();
}

bool MemoryItem::matchesLowered(const QString &q) const
{
    // A substring match in the name, the content, the type or any alias is enough.
    if (m_nameKey.contains(q) || (content && m_contentKey.contains(q)) || type.contains(q))
        return true;
    return std::any_of(m_aliasKeys.begin(), m_aliasKeys.end(),
                       [&q](const QString &alias) { return alias.contains(q); });
}

bool matches(const KnowledgeNode &node, const QString &query)
{
    // Builds a full MemoryItem on every call and lowers the query to match the stored keys.
    return MemoryItem(node).matchesLowered(query.toLower());
}

QStringList availableTypes(const std::vector<MemoryItem> &items)
{
    QStringList types;
    for (const MemoryItem &item : items)
        types << item.type;
    // Sorted and deduplicated, so the chips are in alphabetical type order.
    types.sort();
    types.removeDuplicates();
    return types;
}

std::vector<int> displayedRows(const std::vector<MemoryItem> &items, const QString &searchText,
                               const QStringList &filters)
{
    std::vector<int> order(items.size());
    std::iota(order.begin(), order.end(), 0);
    return displayedRows(items, order, searchText, filters);
}

std::vector<int> displayedRows(const std::vector<MemoryItem> &items, const std::vector<int> &order,
                               const QString &searchText, const QStringList &filters)
{
    // Both tests must pass; an empty query or an empty filter list lets every item through. The
    // result keeps the sequence of `order`.
    const QString query = trimmedBlanks(searchText).toLower();
    std::vector<int> rows;
    rows.reserve(order.size());
    for (const int i : order) {
        const MemoryItem &item = items[std::size_t(i)];
        if (!query.isEmpty() && !item.matchesLowered(query))
            continue;
        if (!filters.isEmpty() && !filters.contains(item.type))
            continue;
        rows.push_back(i);
    }
    return rows;
}

std::vector<MemoryGroup> groupRows(const std::vector<MemoryItem> &items,
                                   const std::vector<int> &rows)
{
    // By (rank, type): the fixed order first, then the other types by name; stable, so the
    // items of a type keep their order.
    const int others = int(kSectionOrder.size());
    std::vector<int> sorted = rows;
    // A lower rank sorts first. Among unlisted types, which all share rank 9, the type name
    // decides; listed types with equal rank are the same type, so they compare equal and
    // stable_sort keeps their order. Types [task, note, person] sort to person, note, task.
    std::stable_sort(sorted.begin(), sorted.end(), [&items, others](int a, int b) {
        const MemoryItem &x = items[std::size_t(a)];
        const MemoryItem &y = items[std::size_t(b)];
        if (x.rank != y.rank)
            return x.rank < y.rank;
        return x.rank == others && x.type < y.type;
    });
    return groupSortedRows(items, sorted);
}

std::vector<MemoryGroup> groupSortedRows(const std::vector<MemoryItem> &items,
                                         const std::vector<int> &rows)
{
    std::vector<MemoryGroup> groups;
    for (const int row : rows) {
        const QString &type = items[std::size_t(row)].type;
        // A new group starts whenever the type differs from the previous row's, so unsorted input
        // can split one type into several groups.
        if (groups.empty() || groups.back().type != type)
            groups.push_back({type, typeLabel(type), {}});
        groups.back().rows.push_back(row);
    }
    return groups;
}

} // namespace velmora::memory
