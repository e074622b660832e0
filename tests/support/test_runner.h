#pragma once

#include "graphics_drivers.h"

#include <QByteArray>
#include <QString>
#include <QTest>

#include <cstdio>
#include <cstring>

// Runs the test classes of one executable: all of them, or only the one named by the first
// argument ("test_x ClassName [test functions and QtTest options]"). Class names start with a
// capital letter; test functions and options do not. "test_x --list-classes" prints the class
// names, one a line, and runs nothing: CTest registers each class as a test of its own from
// that list (see velmora_add_class_tests).
class TestRunner
{
public:
    TestRunner(int &argc, char **&argv) : m_argc(argc), m_argv(argv)
    {
        if (m_argc > 1 && std::strcmp(argv[1], "--list-classes") == 0) {
            m_listing = true;
        } else if (m_argc > 1 && argv[1][0] >= 'A' && argv[1][0] <= 'Z') {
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
        const char *name = T::staticMetaObject.className();
        if (m_listing) {
            std::printf("%s\n", name);
            return;
        }
        if (!m_only.isEmpty() && m_only != QLatin1StringView(name))
            return;
        m_ran = true;
        T test;
        m_status |= QTest::qExec(&test, m_argc, m_argv);
        velmora::testing::keepGraphicsDriversLoaded();
    }

    // The exit status: failed when a test failed, or when the class asked for does not exist
    // (so a renamed class cannot pass by running nothing).
    int status() const
    {
        if (!m_listing && !m_only.isEmpty() && !m_ran) {
            std::fprintf(stderr, "No test class named %s in this executable\n", qPrintable(m_only));
            return 1;
        }
        return m_status;
    }

private:
    int &m_argc;
    char **&m_argv;
    QString m_only;
    bool m_listing = false;
    bool m_ran = false;
    int m_status = 0;
};
