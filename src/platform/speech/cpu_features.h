#pragma once

#include <string>

namespace velmora::speech {

// The instruction sets the speech engine's build needs that this processor lacks, as a list for
// the user ("AVX2, FMA"); empty when it has them all.
std::string missingCpuFeatures();

} // namespace velmora::speech
