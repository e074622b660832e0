#pragma once

#include "local_service.h"

#include <QObject>
#include <QString>

#include <memory>

// The pure parts of Flow State: action-block stripping, stream lines, labels.
class FlowStateRecordsTest : public QObject
{
    Q_OBJECT
private slots:
    void stripActionBlocks_data();
    void stripActionBlocks();
    void eventLines_data();
    void eventLines();
    void labels();
    void models();
};

// The Flow State controller against the scriptable fake service, where exact streams and
// failures matter.
class FlowStateStreamTest : public QObject
{
    Q_OBJECT
private slots:
    void checkIntegrations_data();
    void checkIntegrations();
    void connectAndPoll_data();
    void connectAndPoll();
    void researchEvents_data();
    void researchEvents();
    void researchStartFailures_data();
    void researchStartFailures();
    void researchTextMovesToChat();
    void beginDeepResearchNeedsMailAndCalendar();
    void chatTurn();
    void chatRefusals();
    void chatStreamOutcomes_data();
    void chatStreamOutcomes();
    void flowCompleteOnResearchStreamWhileReplyStreams();
    void closing();
    void destructionAbortsWork();
};

// The whole Flow State against the real local agent service on a free port.
class FlowStateServiceTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void wholeFlow();
    void scriptedStreams();

private:
    std::unique_ptr<velmora::testing::LocalService> m_service;
};

class PermissionsTest : public QObject
{
    Q_OBJECT
private slots:
    void statuses_data();
    void statuses();
    void enableButtons();
    void finishing();
};
