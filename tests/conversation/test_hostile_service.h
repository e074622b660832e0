#pragma once

#include <QObject>

// The client, its chat and its local tools against a service that sends as much as it can:
// memory stays bounded throughout.
class TestHostileService : public QObject
{
    Q_OBJECT

private slots:
    void memoryStaysBounded();
};
