#include "test_chat_controller.h"
#include "test_hostile_service.h"
#include "test_inline_markdown.h"
#include "test_local_tool_executor.h"
#include "test_runner.h"
#include "test_typewriter_manager.h"

#include <QApplication>
#include <QStandardPaths>

// Without a display the tests that need one skip; the rest run on the offscreen platform.
int main(int argc, char *argv[])
{
    TestRunner::offscreenWithoutDisplay();
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    TestRunner tests(argc, argv);
    tests.run<TestTypewriterManager>();
    tests.run<TestLocalToolExecutor>();
    tests.run<TestChatController>();
    tests.run<TestInlineMarkdown>();
    tests.run<TestHostileService>();
    return tests.status();
}
