#include "platform/speech/cpu_features.h"

namespace velmora::speech {

std::string missingCpuFeatures()
{
    std::string missing;
#if defined(__x86_64__) || defined(__i386__)
    // The portable ggml build targets these (see whisper_cpp/CMakeLists.txt). This file itself is
    // compiled for the baseline processor, so the check runs anywhere.
    __builtin_cpu_init();
    const auto need = [&missing](bool present, const char *name) {
        if (present)
            return;
        if (!missing.empty())
            missing += ", ";
        missing += name;
    };
    need(__builtin_cpu_supports("sse4.2"), "SSE4.2");
    need(__builtin_cpu_supports("avx"), "AVX");
    need(__builtin_cpu_supports("avx2"), "AVX2");
    need(__builtin_cpu_supports("fma"), "FMA");
    need(__builtin_cpu_supports("f16c"), "F16C");
    need(__builtin_cpu_supports("bmi2"), "BMI2");
#endif
    return missing;
}

} // namespace velmora::speech
