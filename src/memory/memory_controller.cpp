/*
 * Keeps the memory screen's state: a shared, read-only vector of items built from graph nodes, an
 * index order that sorts those items into sections, the search text, the active type filters, and
 * the selected node with its loaded detail. Loading the list, loading a detail and deleting are
 * coroutines that await the API client. After resuming, each one checks that the controller still
 * exists, and the two loads also check that a generation counter has not moved on. Every change to
 * the items, the search or the filters ends in refilter, which pushes chips into the filter model
 * and grouped rows into the list model. The detail-pane getters read the loaded detail first and
 * fall back to the selected list node.
 */
#include "memory/memory_controller.h"

#include "backend/api_client.h"

#include <QPointer>

#include <algorithm>
#include <numeric>

using namespace Qt::StringLiterals;

namespace velmora {

// m_items starts as an empty vector rather than null, so listState, allNodes and groupedNodes can
// dereference it before the first load answers.
MemoryController::MemoryController(APIClient &api, QObject *parent)
    : QObject(parent), m_api(api),
      m_items(std::make_shared<const std::vector<memory::MemoryItem>>())
{
}

MemoryController::~MemoryController() = default;

// --- list -----------------------------------------------------------------------------------

void MemoryController::open()
{
    // Search and filters are cleared before setNodes({}) so that its refilter shows no leftover
    // chips, and clearSelection bumps the detail generation so a detail request still in flight is
    // ignored.
    m_searchText.clear();
    m_activeFilters.clear();
    m_errorMessage.reset();
    m_showDeleteConfirm = false;
    clearSelection();
    setNodes({});
    emit searchTextChanged();
    emit showDeleteConfirmChanged();
    loadAllNodes();
}

void MemoryController::loadAllNodes()
{
    // The returned task is not awaited here; callers that must wait for the answer use
    // loadAllNodesAndWait directly.
    loadAllNodesAndWait();
}

QCoro::Task<> MemoryController::loadAllNodesAndWait()
{
    // Each call takes a new generation. If Retry is pressed twice, requests 1 and 2 are in flight,
    // and when answer 1 arrives after request 2 was issued, the check below drops it.
    const quint64 generation = ++m_listGeneration;
    m_isLoading = true;
    m_errorMessage.reset();
    emit listStateChanged();

    // The QPointer turns null if the controller is destroyed while the coroutine is suspended, so
    // no member is touched after that.
    QPointer<MemoryController> self(this);
    auto request = m_api.getGraphNodes();
    Result<std::vector<KnowledgeNode>> result = co_await std::move(request);
    if (!self || generation != m_listGeneration)
        co_return; // gone, or a newer load answers instead
    m_isLoading = false;
    if (!result) {
        // With memories held, the list stays as it was and the failure is not shown.
        m_errorMessage = result.error().description();
        emit listStateChanged();
        co_return;
    }
    // Session nodes are removed before items are built, so they never reach the list, the type
    // chips or the counts.
    std::erase_if(*result,
                  [](const KnowledgeNode &n) { return memory::nodeType(n) == u"session"_s; });
    setNodes(std::move(*result));
}

void MemoryController::setNodes(std::vector<KnowledgeNode> nodes)
{
    // A new vector is built instead of changing the old one, because the list model keeps its own
    // pointer to the vector it shows and its row indices refer to that vector until refilter calls
    // show again.
    auto items = std::make_shared<std::vector<memory::MemoryItem>>();
    items->reserve(nodes.size());
    for (KnowledgeNode &node : nodes)
        items->emplace_back(std::move(node));
    m_items = std::move(items);
    // The order matters: sortIntoSections fills m_types and m_order, and refilter reads both.
    sortIntoSections();
    refilter();
}

void MemoryController::sortIntoSections()
{
    // The section order is computed once per item set over all items, and filtering later only
    // drops indices from it. For items [fact, person, fact], the person rank comes first, so
    // m_order = [1, 0, 2].
    m_types = memory::availableTypes(*m_items);
    m_order.clear();
    std::vector<int> all(m_items->size());
    std::iota(all.begin(), all.end(), 0);
    for (const memory::MemoryGroup &group : memory::groupRows(*m_items, all))
        m_order.insert(m_order.end(), group.rows.begin(), group.rows.end());
}

void MemoryController::refilter()
{
    // An active filter keeps its chip after its last memory went, so it can be switched off.
    QStringList chips = m_types + m_activeFilters;
    // For types [fact, person] and active filters [note], the chips become [fact, note, person].
    chips.sort();
    chips.removeDuplicates();
    m_filters.show(chips, m_activeFilters);
    // show resets the model, and setSelectedId then marks the selected node's row if it is still
    // shown.
    m_list.show(m_items, groupedNodes());
    m_list.setSelectedId(m_selected ? m_selected->id : QString());
    emit listStateChanged();
    emit selectionChanged();
}

std::vector<memory::MemoryGroup> MemoryController::groupedNodes() const
{
    // groupSortedRows is enough here because m_order is already in section order and displayedRows
    // keeps that order, so runs of one type only need splitting.
    return memory::groupSortedRows(
        *m_items, memory::displayedRows(*m_items, m_order, m_searchText, m_activeFilters));
}

void MemoryController::setSearchText(const QString &text)
{
    // An unchanged text triggers no signal and no refilter.
    if (text == m_searchText)
        return;
    m_searchText = text;
    emit searchTextChanged();
    refilter();
}

void MemoryController::toggleFilter(const QString &type)
{
    // removeOne returns true when the type was active and is now removed; otherwise the type is
    // appended, so each call flips the chip.
    if (!m_activeFilters.removeOne(type))
        m_activeFilters.append(type);
    refilter();
}

void MemoryController::clearSearch()
{
    m_searchText.clear();
    m_activeFilters.clear();
    emit searchTextChanged();
    refilter();
}

MemoryController::ListState MemoryController::listState() const
{
    // Loading and Error are only reported while no items are held. With items held, a reload or a
    // failed reload still shows List, or NoResults when the search and filters leave no row.
    if (m_items->empty()) {
        if (m_isLoading)
            return ListState::Loading;
        return m_errorMessage ? ListState::Error : ListState::Empty;
    }
    return m_list.rowCount() > 0 ? ListState::List : ListState::NoResults;
}

QString MemoryController::noResultsText() const
{
    // A search made only of blanks counts as no search, matching the way displayedRows trims the
    // query.
    if (memory::trimmedBlanks(m_searchText).isEmpty())
        return u"No results found"_s;
    return u"No results for \""_s + m_searchText + u'"';
}

// --- selection ------------------------------------------------------------------------------

int MemoryController::selectedRow() const
{
    // Returns -1 both when nothing is selected and when the selected node is filtered out of the
    // list.
    return m_selected ? m_list.rowOf(m_selected->id) : -1;
}

void MemoryController::selectRow(int row)
{
    // itemAt gives null for rows outside the list, so an out-of-range row from QML does nothing.
    if (const memory::MemoryItem *item = m_list.itemAt(row))
        select(item->node);
}

void MemoryController::selectRelated(int index)
{
    // Neighbours exist only once a detail has loaded; without them, or with an index out of range,
    // nothing happens.
    if (!m_detail || !m_detail->neighbors || index < 0 || index >= int(m_detail->neighbors->size()))
        return;
    select((*m_detail->neighbors)[std::size_t(index)]);
}

void MemoryController::selectNext()
{
    selectByOffset(1);
}

void MemoryController::selectPrevious()
{
    selectByOffset(-1);
}

void MemoryController::selectByOffset(int offset)
{
    const int rows = m_list.rowCount();
    if (rows == 0)
        return;
    const int current = selectedRow();
    // With no visible selection, Next picks the first row and Previous the last. Otherwise the
    // target is clamped: with 5 rows, current 4 and offset +1, the target is 4, which equals
    // current, so nothing is reselected.
    const int target =
        current < 0 ? (offset > 0 ? 0 : rows - 1) : std::clamp(current + offset, 0, rows - 1);
    if (target != current)
        selectRow(target);
}

void MemoryController::select(KnowledgeNode node)
{
    selectAndWait(std::move(node));
}

QCoro::Task<> MemoryController::selectAndWait(KnowledgeNode node)
{
    // The id is copied before the node is moved into m_selected.
    const QString id = node.id;
    m_selected = std::move(node);
    // The list highlight moves at once, before the detail request is sent.
    m_list.setSelectedId(id);
    emit selectionChanged();
    co_await loadNodeDetail(id);
}

QCoro::Task<> MemoryController::loadNodeDetail(QString id)
{
    // Only the newest request sets the detail: an older answer arriving late would otherwise
    // show (and offer to forget) another memory than the one selected.
    const quint64 generation = ++m_detailGeneration;
    m_isLoadingDetail = true;
    // The previous node's detail is dropped so the pane shows the spinner rather than stale facts.
    m_detail.reset();
    emit detailChanged();

    QPointer<MemoryController> self(this);
    auto request = m_api.getGraphNode(id);
    Result<NodeDetailResponse> result = co_await std::move(request);
    // The same lifetime and generation check as the list load, keyed on the detail generation.
    if (!self || generation != m_detailGeneration)
        co_return;
    m_isLoadingDetail = false;
    if (result)
        m_detail = std::move(*result);
    // A failure falls back to the list node's own fields.
    emit detailChanged();
}

void MemoryController::clearSelection()
{
    ++m_detailGeneration; // a detail still on its way is no longer wanted
    m_selected.reset();
    m_detail.reset();
    // Because the generation has moved on, a pending loadNodeDetail returns without clearing this
    // flag, so it is reset here; otherwise detailState would stay LoadingDetail.
    m_isLoadingDetail = false;
    m_list.setSelectedId(QString());
    emit selectionChanged();
    emit detailChanged();
}

// --- forgetting -----------------------------------------------------------------------------

void MemoryController::setShowDeleteConfirm(bool show)
{
    if (show == m_showDeleteConfirm)
        return;
    m_showDeleteConfirm = show;
    emit showDeleteConfirmChanged();
}

void MemoryController::askToForget()
{
    if (m_selected)
        setShowDeleteConfirm(true);
}

void MemoryController::forget()
{
    setShowDeleteConfirm(false);
    deleteCurrentNode();
}

QCoro::Task<> MemoryController::deleteCurrentNode()
{
    // With nothing selected, no request is sent.
    if (!m_selected)
        co_return;
    // The id is captured before the await because the selection may change while the request runs.
    const QString id = m_selected->id;
    QPointer<MemoryController> self(this);
    auto request = m_api.deleteGraphNode(id);
    const Status result = co_await std::move(request);
    if (!self || !result)
        co_return; // a failed delete leaves the memory selected and listed
    // A new vector is built for the same reason as in setNodes: the list model still holds the old
    // one until refilter.
    auto kept = std::make_shared<std::vector<memory::MemoryItem>>();
    kept->reserve(m_items->size());
    std::copy_if(m_items->begin(), m_items->end(), std::back_inserter(*kept),
                 [&id](const memory::MemoryItem &item) { return item.node.id != id; });
    m_items = std::move(kept);
    // Removing an item shifts indices, so m_order and m_types must be rebuilt before refilter
    // reads them.
    sortIntoSections();
    // Another memory picked while the request ran stays selected.
    if (m_selected && m_selected->id == id)
        clearSelection();
    refilter();
}

// --- detail pane ----------------------------------------------------------------------------

MemoryController::DetailState MemoryController::detailState() const
{
    // The checks run in priority order: a pending request, then a loaded detail, then the selected
    // list node, then nothing selected.
    if (m_isLoadingDetail)
        return DetailState::LoadingDetail;
    if (m_detail)
        return DetailState::Detail;
    return m_selected ? DetailState::Fallback : DetailState::Placeholder;
}

QString MemoryController::detailBadge() const
{
    if (m_detail)
        return memory::capitalizedWords(memory::nodeType(*m_detail));
    return m_selected ? memory::capitalizedWords(memory::nodeType(*m_selected)) : QString();
}

QColor MemoryController::detailColor() const
{
    if (m_detail)
        return memory::colorForType(memory::nodeType(*m_detail));
    // With nothing selected, the empty type matches no table entry, so colorForType gives its
    // fallback colour.
    return memory::colorForType(m_selected ? memory::nodeType(*m_selected) : QString());
}

QString MemoryController::detailName() const
{
    if (m_detail)
        return memory::displayName(*m_detail);
    return m_selected ? memory::displayName(*m_selected) : QString();
}

bool MemoryController::detailHasContent() const
{
    if (m_detail)
        return memory::fullContent(*m_detail).has_value();
    return m_selected && memory::fullContent(*m_selected).has_value();
}

QString MemoryController::detailContent() const
{
    if (m_detail)
        return memory::fullContent(*m_detail).value_or(QString());
    return m_selected ? memory::fullContent(*m_selected).value_or(QString()) : QString();
}

bool MemoryController::detailShowsFacts() const
{
    // Only mentions, timestamp and aliases decide whether the facts section shows; entityType adds
    // its row only when one of them is present.
    return m_detail && (m_detail->mentions || m_detail->timestamp || m_detail->aliases);
}

QVariantList MemoryController::detailFacts() const
{
    QVariantList rows;
    if (!detailShowsFacts())
        return rows;
    // Appends one map holding symbol, label and value; the symbol and label literals are converted
    // as Latin-1.
    const auto row = [&rows](const char *symbol, const char *label, const QString &value) {
        rows.append(QVariantMap{{u"symbol"_s, QString::fromLatin1(symbol)},
                                {u"label"_s, QString::fromLatin1(label)},
                                {u"value"_s, value}});
    };
    const NodeDetailResponse &d = *m_detail;
    // A count below 1 gets no row.
    if (d.mentions && *d.mentions >= 1)
        row("number", "Mentions", QString::number(*d.mentions));
    if (d.timestamp)
        row("clock", "Learned", *d.timestamp);
    if (d.entityType)
        row("tag", "Category", memory::capitalizedWords(*d.entityType));
    if (d.aliases && !d.aliases->isEmpty())
        row("textformat.abc", "Also known as", d.aliases->join(u", "_s));
    return rows;
}

QVariantList MemoryController::related() const
{
    QVariantList chips;
    if (!m_detail || !m_detail->neighbors)
        return chips;
    for (const KnowledgeNode &n : *m_detail->neighbors)
        chips.append(QVariantMap{{u"name"_s, memory::displayName(n)},
                                 {u"color"_s, memory::colorForType(memory::nodeType(n))}});
    return chips;
}

QString MemoryController::relatedTitle() const
{
    // Three neighbours give "Related (3)"; with no detail or no neighbours, it is "Related (0)".
    const qsizetype count =
        m_detail && m_detail->neighbors ? qsizetype(m_detail->neighbors->size()) : 0;
    return u"Related ("_s + QString::number(count) + u')';
}

QString MemoryController::forgetMessage() const
{
    // Goes through detailName, so it names the loaded detail or, failing that, the selected list
    // node.
    return u"This will permanently remove \""_s + detailName() + u"\" from your agent's memory."_s;
}

} // namespace velmora
