/*
 * Declares the Qt Test slots for the typewriter manager tests. By Qt Test convention, each slot
 * ending in _data supplies the rows for the slot of the same name without the suffix.
 */
#pragma once

#include <QObject>

class TestTypewriterManager : public QObject
{
    Q_OBJECT

private slots:
    void tokenises_data();
    void tokenises();
    void tokeniserMatchesGraphemeReference();
    void revealsWithinTicks_data();
    void revealsWithinTicks();
    void defaultStepsAreThreeToFive();
    void emptyTextStartsNoTimer();
    void timerRevealsAndStops();
    void appendWhileRevealingContinues();
    void appendAfterFinishResumes_data();
    void appendAfterFinishResumes();
    void caughtUpWordGrowsAtOnce();
    void rewrittenTextRebuildsShownTokens();
    void shorterTextLeavesDisplayAlone();
    void resetStopsAtOnce();
    void finishNowShowsEverything();
    void streamedChunksKeepInvariant();
};
