#pragma once

#include "appstate/typewriter_manager.h"

#include <QtQml/qqml.h>

namespace velmora {

// The type of a lower library that the chat's views name, registered in this module so that
// the views need no further import.
struct TypewriterManagerForeign
{
    Q_GADGET
    QML_FOREIGN(velmora::TypewriterManager)
    QML_NAMED_ELEMENT(TypewriterManager)
};

} // namespace velmora
