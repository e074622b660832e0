#pragma once

#include <QByteArray>
#include <QString>
#include <QTest>

// Runs the test classes of one executable: all of them, or only the one named by the first
// argument ("test_x ClassName [test functions and QtTest options]"). Class names start with a
// capital letter; test functions and options do not.
class TestRunner
{
public:
    TestRunner(int &argc, char **&argv) : m_argc(argc), m_argv(argv)
    {
        if (m_argc > 1 && argv[1][0] >= 'A' && argv[1][0] <= 'Z') {
            m_only = QString::fromLocal8Bit(argv[1]);
            argv[1] = argv[0];
            ++m_argv;
            --m_argc;
        }
    }

    // Views draw off screen where there is no display.
    static void offscreenWithoutDisplay()
    {
        if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
    }

    template <typename T> void run()
    {
        T test;
        if (m_only.isEmpty() || m_only == QLatin1StringView(test.metaObject()->className()))
            m_status |= QTest::qExec(&test, m_argc, m_argv);
    }

    int status() const { return m_status; }

private:
    int &m_argc;
    char **&m_argv;
    QString m_only;
    int m_status = 0;
};
