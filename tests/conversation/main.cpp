#include "test_chat_controller.h"
#include "test_desktop_adapters.h"
#include "test_inline_markdown.h"
#include "test_local_tool_executor.h"
#include "test_typewriter_manager.h"

#include <QApplication>
#include <QStandardPaths>
#include <QTest>

#include <functional>
#include <memory>

// Runs every test class, or only the one named by the first argument
// (`test_conversation TestChatController [test functions and QtTest options]`).
int main(int argc, char *argv[])
{
    // Without a display the tests that need one skip; the rest run on the offscreen platform.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);

    const std::vector<std::pair<const char *, std::function<std::unique_ptr<QObject>()>>> classes{
        {"TestTypewriterManager", [] { return std::make_unique<TestTypewriterManager>(); }},
        {"TestLocalToolExecutor", [] { return std::make_unique<TestLocalToolExecutor>(); }},
        {"TestDesktopAdapters", [] { return std::make_unique<TestDesktopAdapters>(); }},
        {"TestChatController", [] { return std::make_unique<TestChatController>(); }},
        {"TestInlineMarkdown", [] { return std::make_unique<TestInlineMarkdown>(); }},
    };
    QStringList args = app.arguments();
    QString only;
    if (args.size() > 1 && args.at(1).startsWith(u"Test"))
        only = args.takeAt(1);

    int failures = 0;
    for (const auto &[name, make] : classes) {
        if (!only.isEmpty() && only != QLatin1StringView(name))
            continue;
        const auto test = make();
        failures += QTest::qExec(test.get(), args);
    }
    return failures == 0 ? 0 : 1;
}
