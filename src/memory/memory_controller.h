#pragma once

#include "backend/records.h"
#include "memory/memory_models.h"
#include "memory/memory_node.h"

#include <QColor>
#include <QObject>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoroTask>

#include <memory>
#include <optional>
#include <vector>

namespace velmora {

class APIClient;

// The Memory tab: what the agent has learned about the user, read from the service's graph.
// Holds the nodes (sessions left out), the search and the type filters over them, the
// selected memory and its detail, and forgets a memory on the service. Everything runs on the
// main thread; the requests are the client's.
class MemoryController : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the memory assembly")
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(ListState listState READ listState NOTIFY listStateChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY listStateChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY listStateChanged)
    Q_PROPERTY(QString noResultsText READ noResultsText NOTIFY listStateChanged)
    Q_PROPERTY(velmora::MemoryListModel *nodes READ nodes CONSTANT)
    Q_PROPERTY(velmora::MemoryFilterModel *filters READ filters CONSTANT)
    Q_PROPERTY(bool hasFilters READ hasFilters NOTIFY listStateChanged)
    Q_PROPERTY(int selectedRow READ selectedRow NOTIFY selectionChanged)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    // The detail pane.
    Q_PROPERTY(DetailState detailState READ detailState NOTIFY detailChanged)
    Q_PROPERTY(QString detailBadge READ detailBadge NOTIFY detailChanged)
    Q_PROPERTY(QColor detailColor READ detailColor NOTIFY detailChanged)
    Q_PROPERTY(QString detailName READ detailName NOTIFY detailChanged)
    Q_PROPERTY(bool detailHasContent READ detailHasContent NOTIFY detailChanged)
    Q_PROPERTY(QString detailContent READ detailContent NOTIFY detailChanged)
    Q_PROPERTY(bool detailShowsFacts READ detailShowsFacts NOTIFY detailChanged)
    Q_PROPERTY(QVariantList detailFacts READ detailFacts NOTIFY detailChanged)
    Q_PROPERTY(QVariantList related READ related NOTIFY detailChanged)
    Q_PROPERTY(QString relatedTitle READ relatedTitle NOTIFY detailChanged)
    Q_PROPERTY(bool showDeleteConfirm READ showDeleteConfirm WRITE setShowDeleteConfirm NOTIFY
                   showDeleteConfirmChanged)
    Q_PROPERTY(QString forgetMessage READ forgetMessage NOTIFY detailChanged)

public:
    // What the list pane shows below the search and the chips.
    enum class ListState { Loading, Error, Empty, List, NoResults };
    Q_ENUM(ListState)
    // What the detail pane shows: a spinner, the loaded detail, the list node's own fields
    // (its detail could not be loaded), or the invitation to pick a memory.
    enum class DetailState { LoadingDetail, Detail, Fallback, Placeholder };
    Q_ENUM(DetailState)

    explicit MemoryController(APIClient &api, QObject *parent = nullptr);
    ~MemoryController() override;

    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    ListState listState() const;
    bool isLoading() const { return m_isLoading; }
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    QString noResultsText() const;
    MemoryListModel *nodes() { return &m_list; }
    MemoryFilterModel *filters() { return &m_filters; }
    bool hasFilters() const { return !m_filters.types().isEmpty(); }
    int selectedRow() const;
    bool hasSelection() const { return m_selected.has_value(); }

    DetailState detailState() const;
    QString detailBadge() const;
    QColor detailColor() const;
    QString detailName() const;
    bool detailHasContent() const;
    QString detailContent() const;
    bool detailShowsFacts() const;
    // The rows under "Details": maps of symbol, label and value.
    QVariantList detailFacts() const;
    // The related memories: maps of name and color, in the detail's order.
    QVariantList related() const;
    QString relatedTitle() const;
    bool showDeleteConfirm() const { return m_showDeleteConfirm; }
    void setShowDeleteConfirm(bool show);
    QString forgetMessage() const;

    // The state the screen computes on, for tests and the benchmark.
    const std::vector<memory::MemoryItem> &allNodes() const { return *m_items; }
    QStringList availableTypes() const { return m_types; }
    QStringList activeFilters() const { return m_activeFilters; }
    std::vector<memory::MemoryGroup> groupedNodes() const;
    const std::optional<KnowledgeNode> &selectedNode() const { return m_selected; }
    const std::optional<NodeDetailResponse> &nodeDetail() const { return m_detail; }
    bool isLoadingDetail() const { return m_isLoadingDetail; }

    // The screen was shown: it starts afresh (no search, filters or selection) and loads the
    // memories.
    Q_INVOKABLE void open();
    // Loads the memories again ("Retry").
    Q_INVOKABLE void loadAllNodes();
    QCoro::Task<> loadAllNodesAndWait();
    // Selects the memory of a list row and loads its detail.
    Q_INVOKABLE void selectRow(int row);
    // Selects a related memory of the detail, as if it had been picked in the list.
    Q_INVOKABLE void selectRelated(int index);
    // The arrow keys: the memory below or above the selected one (the first when none is).
    Q_INVOKABLE void selectNext();
    Q_INVOKABLE void selectPrevious();
    QCoro::Task<> selectAndWait(KnowledgeNode node);
    Q_INVOKABLE void toggleFilter(const QString &type);
    // The search field's clear button: no search text and no type filters.
    Q_INVOKABLE void clearSearch();
    // "Forget this" and the Delete key: asks to confirm when a memory is selected.
    Q_INVOKABLE void askToForget();
    // "Forget" in the confirmation: removes the selected memory from the service, then from
    // the list. A failure changes nothing.
    Q_INVOKABLE void forget();
    QCoro::Task<> deleteCurrentNode();

signals:
    void searchTextChanged();
    void listStateChanged();
    void selectionChanged();
    void detailChanged();
    void showDeleteConfirmChanged();

private:
    QCoro::Task<> loadNodeDetail(QString id);
    void setNodes(std::vector<KnowledgeNode> nodes);
    void sortIntoSections();
    void refilter();
    void select(KnowledgeNode node);
    void selectByOffset(int offset);
    void clearSelection();

    APIClient &m_api;
    MemoryListModel m_list;
    MemoryFilterModel m_filters;
    MemoryListModel::Items m_items;
    QStringList m_types;      // the distinct types of the items, in order
    std::vector<int> m_order; // the items in section order
    QString m_searchText;
    QStringList m_activeFilters;
    bool m_isLoading = false;
    std::optional<QString> m_errorMessage;
    quint64 m_listGeneration = 0; // the newest list request; older answers are dropped
    std::optional<KnowledgeNode> m_selected;
    std::optional<NodeDetailResponse> m_detail;
    bool m_isLoadingDetail = false; // the newest detail request runs
    quint64 m_detailGeneration = 0; // the newest detail request; older answers are dropped
    bool m_showDeleteConfirm = false;
};

} // namespace velmora
