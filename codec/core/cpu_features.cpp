#include "codec/core/cpu_features.h"

bool CpuHasAvx2()
{
#if TESSARO_X86_KERNELS
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}
