#include "memory_assembly.h"

#include "core_services.h"

#include <QtQml/qqmlextensionplugin.h>

// The Memory tab's QML module is linked in with the assembly that feeds it.
Q_IMPORT_QML_PLUGIN(Velmora_MemoryPlugin)

using namespace Qt::StringLiterals;

namespace velmora {

MemoryAssembly::MemoryAssembly(CoreServices &core)
    : m_screen(std::make_unique<MemoryController>(core.api))
{
}

MemoryAssembly::~MemoryAssembly() = default;

void MemoryAssembly::publish(QVariantMap &views)
{
    views.insert(u"memory"_s, QVariant::fromValue<QObject *>(m_screen.get()));
}

} // namespace velmora
