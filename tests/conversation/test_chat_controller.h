/*
 * Declares a Qt Test case whose private slots QTest runs one by one as test functions. Each slot
 * ending in _data fills the data table for the slot of the same name without that suffix, which
 * then runs once per row.
 */
#pragma once

#include <QObject>

/* Q_OBJECT is needed so moc records the private slots, because QTest finds its test functions only
   through that meta-object data. */
class TestChatController : public QObject
{
    Q_OBJECT

private slots:
    void appStateConnectionCheck_data();
    void appStateConnectionCheck();
    void appStateDestroyedMidStartUp_data();
    void appStateDestroyedMidStartUp();
    void appStatePersistsSessionAndResetsNotch();
    void toneLoading_data();
    void toneLoading();

    void sendGuards();
    void turnEvents_data();
    void turnEvents();
    void textResetStartsANewReply();
    void failedSendBecomesSystemMessage();
    void turnEndedMidStream_data();
    void turnEndedMidStream();
    void toolCallsRunLocallyAndPostResults();
    void actionGate_data();
    void actionGate();
    void sessionsListedAndSwitched();
    void connectFlow_data();
    void connectFlow();
    void connectStateShowsInTheMessageList();

    void relativeTime_data();
    void relativeTime();
    void toolGrouping();
    void appPresentation_data();
    void appPresentation();
    void messageModel();
    void messageModelShownValues_data();
    void messageModelShownValues();
    void messageModelToolRows();
    void streamingParagraphs();

    void wholeTurnsAgainstLocalService();
    void toolRoundTripsThroughAModel();
};
