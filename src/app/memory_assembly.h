#pragma once

#include "memory/memory_controller.h"

#include <QObject>
#include <QVariantMap>

#include <memory>

namespace velmora {

struct CoreServices;

// Memory: the Memory tab's controller on the shared client. The memories load each time the
// tab is shown.
class MemoryAssembly : public QObject
{
    Q_OBJECT

public:
    explicit MemoryAssembly(CoreServices &core);
    ~MemoryAssembly() override;

    void publish(QVariantMap &views);
    MemoryController &screen() { return *m_screen; }

private:
    std::unique_ptr<MemoryController> m_screen;
};

} // namespace velmora
