/*
 * Declares the backend suite's QtTest classes. Each private slot is one test case, and a slot
 * ending in "_data" supplies the rows for the slot of the same name without it.
 * DevserverIntegrationTest is the only class with state. It keeps a LocalService, held through
 * unique_ptr, and a base URL across its cases, set up in initTestCase and torn down in
 * cleanupTestCase. Because LocalService is only forward-declared here, that class declares its
 * constructor and destructor out of line, where the type is complete.
 */
#pragma once

#include <QObject>

#include <memory>

namespace velmora::testing {
/* Only a forward declaration: the member below holds it through unique_ptr, so the full type is
   needed only where the destructor is defined. */
class LocalService;
}

class RecordsTest : public QObject
{
    Q_OBJECT
private slots:
    void decodesRecords_data();
    void decodesRecords();
    void anyCodableOrder();
    void sessionMessagesBecomeChatMessages();
    void errorDescriptions();
    void sseEventDecoding_data();
    void sseEventDecoding();
};

class ApiClientTest : public QObject
{
    Q_OBJECT
private slots:
    void failureTable_data();
    void failureTable();
    void refreshSequences_data();
    void refreshSequences();
    void refreshWithoutTokenFails();
    void signInSendsNoBearer_data();
    void signInSendsNoBearer();
    void everyRequestCarriesJsonContentType();
    void baseAddressSelection_data();
    void baseAddressSelection();
    void switchingLocalModeAtRunTime();
    void toneRewriteCredentials();
    void nodeIdEscaping_data();
    void nodeIdEscaping();
    void endpointRequests();
    void idleTimeout();
    void notHttpResponse();
    void redirectsStayOnTheService_data();
    void redirectsStayOnTheService();
    void answerSizeIsBounded_data();
    void answerSizeIsBounded();
    void requestsEndWithTheClient_data();
    void requestsEndWithTheClient();
};

class ChatStreamTest : public QObject
{
    Q_OBJECT
private slots:
    void lineFraming_data();
    void lineFraming();
    void eventDecoding_data();
    void eventDecoding();
    void eventKinds_data();
    void eventKinds();
    void eventDecodingMatchesDocument();
    void streamDelivery_data();
    void streamDelivery();
    void requestBody();
    void nonOkStatusFails_data();
    void nonOkStatusFails();
    void refreshThenSecond401KeepsTokens();
    void refreshThenStream();
    void failedRefreshIsReported();
    void transportFailureMidStream();
    void idleTimeoutMidStream();
};

class AuthServiceTest : public QObject
{
    Q_OBJECT
private slots:
    void startStates_data();
    void startStates();
    void validationRacesTheLimit();
    void signInOutcomes();
    void signupDefaults();
    void logoutKeepsNothingButState();
};

class CancellationTest : public QObject
{
    Q_OBJECT
private slots:
    void sleepEnds_data();
    void sleepEnds();
    void signalWaitEnds_data();
    void signalWaitEnds();
    void loopEndsWithItsOwner();
};

class StorageTest : public QObject
{
    Q_OBJECT
private slots:
    void settingsRoundTrip();
    void fileTokenStoreIsPrivate();
    void keychainStoreFallsBackInOrder();
    void redactsSecrets_data();
    void redactsSecrets();
    void debugLogLineFormat();
};

/* Its out-of-line destructor is what lets `m_server` hold the incomplete LocalService type
   declared above. */
class DevserverIntegrationTest : public QObject
{
    Q_OBJECT
public:
    DevserverIntegrationTest();
    ~DevserverIntegrationTest() override;

private slots:
    void initTestCase();
    void cleanupTestCase();
    void wholeClientAgainstLocalService();

private:
    /* Owns the local service for the whole test case, across every slot of this class. */
    std::unique_ptr<velmora::testing::LocalService> m_server;
    /* The address the test client uses to reach `m_server`. */
    QString m_baseUrl;
};

class LocalServiceTest : public QObject
{
    Q_OBJECT
private slots:
    void refusesAListenerWithoutTheKey_data();
    void refusesAListenerWithoutTheKey();
    void keyIsTheLocalCredentialOnceProved();
    void tokensNeverCrossAddresses();
    void launcherHandsTheKeyOverPrivately();
    void otherAccountOnTheAddressGetsNothing();
    void cancellingReachesTheHandshake_data();
    void cancellingReachesTheHandshake();
};
