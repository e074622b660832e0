#pragma once

#include "appstate/typewriter_manager.h"
#include "integrations/integration_connector.h"

#include <QtQml/qqml.h>

namespace velmora {

// The types of the lower libraries that the chat's views name, registered in this module so
// that the views need no further import.
struct TypewriterManagerForeign
{
    Q_GADGET
    QML_FOREIGN(velmora::TypewriterManager)
    QML_NAMED_ELEMENT(TypewriterManager)
};

struct IntegrationConnectorForeign
{
    Q_GADGET
    QML_FOREIGN(velmora::IntegrationConnector)
    QML_NAMED_ELEMENT(IntegrationConnector)
    QML_UNCREATABLE("Made by the chat controller")
};

} // namespace velmora
