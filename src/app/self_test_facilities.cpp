#include "self_test_facilities.h"

#include "linux_platform_adapters.h"
#include "platform/keys/key_facility.h"
#include "platform/speech/whisper_speech_backend.h"

#include <QCoroTask>

using namespace Qt::StringLiterals;

namespace velmora {

void collectFacilityLines(QObject *context, std::function<void(const QStringList &)> done)
{
    // Facilities known at once go straight into `lines`; those that need the desktop's
    // answer are asked in turn, each adding its line before handing on.
    QStringList lines;
    // The speech engine's processor code: the CPU module it loads, or why none can run.
    const auto cpuCode = speech::speechCpuCode();
    lines.append(u"speech processor code: "_s +
                 (cpuCode ? QString::fromStdString(cpuCode->name)
                          : u"none ("_s + QString::fromStdString(cpuCode.error()) + u")"_s));
    keys::ChoosingKeySource::probe(
        keyFacilityOptions(), context, [context, lines, done](keys::KeyFacility facility) mutable {
            lines.prepend(u"global keys: "_s + keys::keyFacilityName(facility));
            // Paste, clipboard, panel and screenshots.
            QCoro::connect(outputFacilityReport(), context,
                           [lines, done](const QStringList &output) {
                               done(lines + output);
                           });
        });
}

} // namespace velmora
