#pragma once

#include "onboarding/flow_state_controller.h"

#include <QStringList>

// The research feed as "kind:text", then " @agent" and " !" for highlighted rows.
inline QStringList describeEvents(velmora::FlowStateController &flow)
{
    QStringList out;
    for (const velmora::flowstate::ResearchEvent &e : flow.researchEvents()->events())
        out << velmora::flowstate::kindName(e.kind) + u':' + e.text +
                   (e.agent ? QStringLiteral(" @") + *e.agent : QString()) +
                   (e.isHighlight ? QStringLiteral(" !") : QString());
    return out;
}
