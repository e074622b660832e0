// /api/tones (the presets) and /api/tone (rewrite a dictated text in a tone).
#include "router.h"
#include "tones.h"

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

    router.post("/api/tone", Auth::None, [](Call &call) {
        const QJsonObject body = call.body();
        const QString text = requireString(body, "text");
        const QString tone = requireString(body, "tone");
        const ToneInfo *preset = findTone(tone);
        if (!preset)
            throw HttpError{400, "Unknown tone: " + ss(tone.left(60))};
        sendJson(call.res, 200,
                 QJsonObject{{"text", rewriteWithTone(tone, text).value_or(text)},
                             {"tone", preset->id}});
    });
}

} // namespace devserver
