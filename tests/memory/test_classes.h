/*
 * Declares the three Qt Test classes for the Memory tab: node helpers, the controller and the
 * view. Each private slot is one test function, and a slot ending in _data supplies the rows for
 * the test slot of the same name.
 */
#pragma once

#include <QObject>

class MemoryNodeTest : public QObject
{
    Q_OBJECT
private slots:
    void derivedProperties_data();
    void derivedProperties();
    void typeVocabulary_data();
    void typeVocabulary();
    void searchAndFilters_data();
    void searchAndFilters();
    void sectionsInFixedOrder();
    void cardPreview_data();
    void cardPreview();
};

class MemoryControllerTest : public QObject
{
    Q_OBJECT
private slots:
    void againstTheLocalService();
    void failedLoadAndRetry();
    void detailFacts_data();
    void detailFacts();
    void newestAnswersWin();
    void failuresKeepTheSelection();
    void forgetWhileAnotherIsPicked();
    void listFollowsSearchFiltersAndSelection();
};

class MemoryViewTest : public QObject
{
    Q_OBJECT
private slots:
    void keysMoveAndForget();
    void listStates();
    void seededGraphOnScreen();
};
