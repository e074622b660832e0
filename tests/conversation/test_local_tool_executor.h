/*
 * Declares the Qt Test slots for the local tool executor tests: running commands, launch failures,
 * timeouts, output truncation, missing arguments, file reads, writes and edits, tilde expansion,
 * clipboard, URLs, applications, typing, screenshots and unknown tools. Qt Test runs init before
 * and cleanup after every test function, and each _data slot supplies the rows for the slot of the
 * same name.
 */
#pragma once

#include <QObject>
#include <QTemporaryDir>

#include <memory>

class TestLocalToolExecutor : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void runsCommands_data();
    void runsCommands();
    void commandLaunchFailures_data();
    void commandLaunchFailures();
    void timeoutKillsProcessGroup_data();
    void timeoutKillsProcessGroup();
    void truncatesByCharacters_data();
    void truncatesByCharacters();
    void missingArguments_data();
    void missingArguments();
    void readsFiles_data();
    void readsFiles();
    void writesFiles();
    void writeFailures_data();
    void writeFailures();
    void runsAFewCallsAtATime();
    void editsFiles();
    void editWithoutMatchLeavesFileAlone_data();
    void editWithoutMatchLeavesFileAlone();
    void expandsTilde();
    void clipboard();
    void opensUrls_data();
    void opensUrls();
    void opensApplications();
    void typesText();
    void takesScreenshots();
    void unknownTool();

private:
    /* Held through a unique_ptr so it can be replaced or released per test; a QTemporaryDir
       removes its directory when destroyed unless auto-removal is turned off. */
    std::unique_ptr<QTemporaryDir> m_dir;
};
