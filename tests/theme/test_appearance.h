/*
 * A Qt Test class: each private slot runs as a test, initTestCase once first and cleanup after
 * each, with every _data slot feeding rows to its namesake.
 */
#pragma once

#include <QObject>
#include <QPalette>

class TestAppearance : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void followsPreferenceThenPalette_data();
    void followsPreferenceThenPalette();
    void switchesLiveOnPreferenceChange();
    void paletteChangeSwitchesOnlyWithoutPreference();
    void tintsFollowTheAppearance_data();
    void tintsFollowTheAppearance();
    void statusColoursStayPut();

private:
    QPalette m_originalPalette;
};
