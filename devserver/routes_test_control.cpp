// /__test/*: registered only with --test-control.
#include "router.h"

namespace devserver {

void addTestControlRoutes(Router &router)
{
    Context &ctx = router.context();

    // Queues one scripted turn parsed from the body and answers how many turns are now waiting.
    router.post("/__test/next-turn", Auth::None, [&ctx](Call &call) {
        ctx.testControl.queue(parseScriptedTurn(call.body()));
        sendJson(call.res, 200, QJsonObject{{"queued", qint64(ctx.testControl.queued())}});
    });
    router.get("/__test/requests", Auth::None,
               [&ctx](Call &call) { sendJson(call.res, 200, ctx.testControl.requests()); });
    // Empties the list that GET /__test/requests returns and answers 204.
    router.del("/__test/requests", Auth::None, [&ctx](Call &call) {
        ctx.testControl.clearRequests();
        sendNoContent(call.res);
    });
    router.post("/__test/reset", Auth::None, [&ctx](Call &call) {
        ctx.testControl.reset();
        sendNoContent(call.res);
    });
}

} // namespace devserver
