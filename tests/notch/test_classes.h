/*
 * Declares the notch test classes that main runs, each a QObject whose private slots are QtTest
 * test functions. A slot ending in _data supplies the rows for the slot of the same name without
 * that suffix, and QTest runs the test once per row. initTestCase, where declared, runs once
 * before the rest of that class's tests. Slot order here is the order of declaration QTest
 * follows.
 */
#pragma once

#include <QObject>

class NotchGeometryTest : public QObject
{
    Q_OBJECT
private slots:
    void frameSizes_data();
    void frameSizes();
    void placementAndNotchHeight_data();
    void placementAndNotchHeight();
    void elapsedTexts_data();
    void elapsedTexts();
    void clipboardAges_data();
    void clipboardAges();
};

class NotchPanelControllerTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void nothingBeforeConfigure();
    void configurePlacesCompactAtOnce();
    void modeSequences_data();
    void modeSequences();
    void fullSizedForTheAnswer();
    void followsTheVoiceService();
    void autoCollapseRereadsTheState_data();
    void autoCollapseRereadsTheState();
    void answerWhileExpandedOpensFull();
    void elapsedTextWhileFull();
    void copyActions();
    void recentTranscriptionsOnlyDictations();
    void openInChatAndSignIn();
    void quickAskStartsAndStops();
    void unpastedDictationStaysInView_data();
    void unpastedDictationStaysInView();
};

class VoiceCommandTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void spokenQuestionIsAnswered();
    void replyShapes_data();
    void replyShapes();
    void failuresAreShown_data();
    void failuresAreShown();
    void newerRecordingOutlivesTheLinger();
    void runsWithoutApplicationState();
    void toolCallsRunAgainstLocalService();
};

class NotchViewTest : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void windowKindAndAnimatedFrame();
    void contentFollowsTheMode();
    void compactIdleDrawsNothing();
    void unpastedDictationOffersCopy();
};
