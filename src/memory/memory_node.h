#pragma once

#include "backend/records.h"

#include <QColor>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// How a memory of the agent is named, typed, coloured and searched. The service fills
// different fields for different kinds of memory; everything the screen shows is derived from
// them here, the same way for a list node and for a node's detail.
namespace velmora::memory {

// --- derived properties -----------------------------------------------------------------

// The node's kind: `type` lower-cased when it is set and not "unknown"; else, for an id like
// "person:jane_doe", the part before the first colon lower-cased; else "unknown".
QString nodeTypeOf(const std::optional<QString> &type, const QString &id);
// The first non-empty of name, label and title; else `text` (its first 60 characters and
// "..." when longer); else the id's last part with "_" and "-" as blanks, capitalised word by
// word ("person:jane_doe" gives "Jane Doe").
QString displayNameOf(const std::optional<QString> &name, const std::optional<QString> &label,
                      const std::optional<QString> &title, const std::optional<QString> &text,
                      const QString &id);
// The first non-empty of content, text, summary and description.
std::optional<QString> fullContentOf(const std::optional<QString> &content,
                                     const std::optional<QString> &text,
                                     const std::optional<QString> &summary,
                                     const std::optional<QString> &description);

template <typename Node> QString nodeType(const Node &n)
{
    return nodeTypeOf(n.type, n.id);
}
template <typename Node> QString displayName(const Node &n)
{
    return displayNameOf(n.name, n.label, n.title, n.text, n.id);
}
template <typename Node> std::optional<QString> fullContent(const Node &n)
{
    return fullContentOf(n.content, n.text, n.summary, n.description);
}

// --- the type vocabulary ----------------------------------------------------------------

// The group title of a type: "People", "Things", ... for the ten types that have one, "Other"
// for any other.
QString typeLabel(const QString &nodeType);
// The filter chip's label: the group title where there is one, else the type capitalised.
QString friendlyTypeLabel(const QString &nodeType);
// The colour that marks a type everywhere on the screen (gray for types it does not know).
QColor colorForType(const QString &nodeType);
// The position of a type's group in the list: person, entity, fact, preference, decision,
// frustration, project, memory, session; every other type after these.
int sectionRank(const QString &nodeType);
// Every word (run of characters between blanks and line breaks) with its first character
// upper-cased and the rest lower-cased, in the user's locale.
QString capitalizedWords(const QString &text);
// `text` without the spaces and tabs (and other blanks, but not line breaks) at either end.
QString trimmedBlanks(const QString &text);

// --- a node as the list holds it ----------------------------------------------------------

// A node with its derived properties, worked out once when the list arrives so that a search
// over thousands of nodes only compares prepared lower-case texts.
struct MemoryItem
{
    explicit MemoryItem(KnowledgeNode node);

    KnowledgeNode node;
    QString type;                   // nodeType
    int rank = 0;                   // sectionRank of the type
    QString name;                   // displayName
    std::optional<QString> content; // fullContent
    // The card's preview: the first 200 characters of the content, empty when there is no
    // content or it reads the same as the name.
    QString preview;

    // Whether the query (already lower-cased) is part of the lower-cased name, content, type
    // or one of the aliases.
    bool matchesLowered(const QString &loweredQuery) const;

private:
    QString m_nameKey;
    QString m_contentKey;
    QStringList m_aliasKeys;
};

// Whether `query`, lower-cased, is part of the node's name, content, type or aliases.
bool matches(const KnowledgeNode &node, const QString &query);

// One section of the list: a type, its title and the positions of its nodes.
struct MemoryGroup
{
    QString type;
    QString label;
    std::vector<int> rows; // indices into the item list, in list order
};

// The distinct types of `items`, in plain string order (the filter chips).
QStringList availableTypes(const std::vector<MemoryItem> &items);
// The indices of the items shown: all, then those matching the search (trimmed of blanks;
// blank means no search), then those of a type in `filters` (none: no filtering). Order is
// kept: the items' own, or that of `order` (indices of items) when given.
std::vector<int> displayedRows(const std::vector<MemoryItem> &items, const QString &searchText,
                               const QStringList &filters);
std::vector<int> displayedRows(const std::vector<MemoryItem> &items, const std::vector<int> &order,
                               const QString &searchText, const QStringList &filters);
// The shown items grouped by type, groups in section order (types outside the fixed order
// after all others, by name), items in their order.
std::vector<MemoryGroup> groupRows(const std::vector<MemoryItem> &items,
                                   const std::vector<int> &rows);
// The same for rows already in section order (as the rows of a grouping are): each run of
// one type is a group.
std::vector<MemoryGroup> groupSortedRows(const std::vector<MemoryItem> &items,
                                         const std::vector<int> &rows);

} // namespace velmora::memory
