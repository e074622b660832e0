#include "test_desktop_adapters.h"
#include "test_inline_markdown.h"
#include "test_local_tool_executor.h"
#include "test_typewriter_manager.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTest>

int main(int argc, char *argv[])
{
    // Without a display the tests that need one skip; the rest run on the offscreen platform.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);

    int failures = 0;
    {
        TestTypewriterManager test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        TestLocalToolExecutor test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        TestDesktopAdapters test;
        failures += QTest::qExec(&test, argc, argv);
    }
    {
        TestInlineMarkdown test;
        failures += QTest::qExec(&test, argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
