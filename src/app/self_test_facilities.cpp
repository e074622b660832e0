#include "self_test_facilities.h"

#include "linux_platform_adapters.h"
#include "platform/keys/key_facility.h"

using namespace Qt::StringLiterals;

namespace velmora {

void collectFacilityLines(QObject *context, std::function<void(const QStringList &)> done)
{
    // Facilities known at once go straight into `lines`; those that need the desktop's
    // answer are asked in turn, each adding its line before handing on.
    QStringList lines;
    keys::ChoosingKeySource::probe(
        keyFacilityOptions(), context, [lines, done](keys::KeyFacility facility) mutable {
            lines.prepend(u"global keys: "_s + keys::keyFacilityName(facility));
            done(lines);
        });
}

} // namespace velmora
