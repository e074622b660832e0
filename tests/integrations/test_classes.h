#pragma once

#include "local_service.h"

#include <QObject>

#include <memory>

// One connect run: the policies of the chat, Flow State and the Integrations tab.
class TestIntegrationConnector : public QObject
{
    Q_OBJECT

private slots:
    void runs_data();
    void runs();
    void cancellation_data();
    void cancellation();
    void oneRunAtATime();
};

// The catalogue, the search over it and the "Since" phrases.
class TestIntegrationCatalogue : public QObject
{
    Q_OBJECT

private slots:
    void catalogue();
    void search_data();
    void search();
    void formattedDate_data();
    void formattedDate();
};

// The Integrations tab's controller: against the local agent service (connect through the
// page, time out, disconnect) and against a scripted service (its failures).
class TestIntegrationsController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void connectThroughThePage();
    void timesOutAfterTenChecks();
    void connectFailures_data();
    void connectFailures();
    void loading_data();
    void loading();
    void disconnectFailure();
    void searchKeepsStates();
    void severalConnects();

private:
    std::unique_ptr<velmora::testing::LocalService> m_service;
};

// The Integrations tab on screen.
class TestIntegrationsView : public QObject
{
    Q_OBJECT

private slots:
    void gridSearchAndActions();
    void alert();
};
