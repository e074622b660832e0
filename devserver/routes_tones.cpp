// /api/tones (the presets) and /api/tone (rewrite a dictated text in a tone).
#include "model_agent.h"
#include "router.h"
#include "tones.h"

#include <cstdio>

namespace devserver {

void addToneRoutes(Router &router)
{
    router.get("/api/tones", Auth::None, [](Call &call) {
        QJsonArray list;
        for (const auto &t : tonePresets())
            list.append(QJsonObject{{"id", t.id},
                                    {"name", t.name},
                                    {"description", t.description},
                                    {"prompt", t.prompt}});
        sendJson(call.res, 200, list);
    });

    // The model rewrites only for a caller that holds a valid token (the app in local mode
    // holds the service's key): another local process must not spend the user's model key.
    // Anyone else, and every call when the model fails, gets the built-in rewrite.
    Context &ctx = router.context();
    router.post("/api/tone", Auth::Optional, [&ctx](Call &call) {
        const QJsonObject body = call.body();
        const QString text = requireString(body, "text");
        const QString tone = requireString(body, "tone");
        const ToneInfo *preset = findTone(tone);
        if (!preset)
            throw HttpError{400, "Unknown tone: " + ss(tone.left(60))};
        QJsonObject answer{{"tone", preset->id}};
        if (call.user && ctx.options.model.configured() && !text.trimmed().isEmpty()) {
            const ModelClient client(ctx.options.model);
            const auto rewritten =
                rewriteWithModel(client, preset->prompt, text, std::chrono::seconds(10));
            if (rewritten) {
                answer["text"] = qs(*rewritten);
                sendJson(call.res, 200, answer);
                return;
            }
            std::fprintf(stderr, "velmora-devserver: tone rewrite by the model failed: %s\n",
                         rewritten.error().message.c_str());
        }
        answer["text"] = rewriteWithTone(tone, text).value_or(text);
        sendJson(call.res, 200, answer);
    });
}

} // namespace devserver
