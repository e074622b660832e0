#include "app/single_instance.h"
#include "test_classes.h"

#include <QSignalSpy>
#include <QTest>

using namespace velmora;
using Request = SingleInstance::Request;

Q_DECLARE_METATYPE(velmora::SingleInstance::Request)

// The socket's name comes from the user and the display: a display of this test's own keeps
// it apart from a Velmora the user is running.
void SingleInstanceTest::init()
{
    m_savedDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":velmora-test-" + QByteArray::number(QCoreApplication::applicationPid()));
}

void SingleInstanceTest::cleanup()
{
    qputenv("DISPLAY", m_savedDisplay);
}

void SingleInstanceTest::requestReachesTheRunningInstance_data()
{
    QTest::addColumn<Request>("request");
    QTest::addColumn<bool>("raise");
    QTest::addColumn<bool>("newConversation");
    QTest::newRow("raise") << Request::Raise << true << false;
    QTest::newRow("new conversation") << Request::NewConversation << false << true;
}

void SingleInstanceTest::requestReachesTheRunningInstance()
{
    QFETCH(Request, request);
    QFETCH(bool, raise);
    QFETCH(bool, newConversation);

    SingleInstance running;
    QVERIFY(running.listen());
    QSignalSpy raised(&running, &SingleInstance::raiseRequested);
    QSignalSpy started(&running, &SingleInstance::newConversationRequested);

    SingleInstance second;
    QVERIFY(second.notifyRunningInstance(request));
    QSignalSpy &expected = raise ? raised : started;
    QTRY_COMPARE(expected.size(), 1);
    QTest::qWait(50); // nothing else follows
    QCOMPARE(raised.size(), raise ? 1 : 0);
    QCOMPARE(started.size(), newConversation ? 1 : 0);
}

void SingleInstanceTest::nobodyListening()
{
    SingleInstance alone;
    QVERIFY(!alone.notifyRunningInstance(Request::NewConversation));
    // It then becomes the running instance itself.
    QVERIFY(alone.listen());
}
