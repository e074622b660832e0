// /local/handshake: the service proves that it holds its key before the app sends anything.
#include "router.h"
#include "service_key.h"

namespace devserver {

void addLocalRoutes(Router &router)
{
    Context &ctx = router.context();
    // {"nonce": "<hex>"} -> {"proof": HMAC of the nonce for this port under the key}.
    router.post("/local/handshake", Auth::None, [&ctx](Call &call) {
        const QJsonObject body = call.body();
        const std::string nonce = ss(requireString(body, "nonce"));
        if (!plausibleNonce(nonce))
            throw HttpError{400, "The nonce must be 32 to 128 hexadecimal digits"};
        sendJson(call.res, 200,
                 QJsonObject{{"proof", qs(proofFor(ctx.options.key, ctx.port, nonce))},
                             {"server", "velmora-devserver"}});
    });
}

} // namespace devserver
