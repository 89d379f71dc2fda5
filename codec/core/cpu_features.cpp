#include "codec/core/cpu_features.h"

#if TESSARO_X86_KERNELS
#include <cpuid.h>
#endif

bool CpuHasAvx2()
{
#if TESSARO_X86_KERNELS
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
#else
    return false;
#endif
}

bool CpuHasAvx512()
{
#if TESSARO_X86_KERNELS
    static const bool avx512 =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && CpuHasAvx2();
    return avx512;
#else
    return false;
#endif
}

#if TESSARO_X86_KERNELS
namespace {

// Bit `bit` of register `reg` (0 eax .. 3 edx) of CPUID leaf `leaf`
// (sub-leaf 0); false when the processor has no such leaf.
bool CpuidBit(unsigned leaf, int reg, unsigned bit)
{
    unsigned r[4] = {0, 0, 0, 0};
    if (__get_cpuid_count(leaf, 0, &r[0], &r[1], &r[2], &r[3]) == 0)
        return false;
    return ((r[reg] >> bit) & 1u) != 0;
}

}  // namespace
#endif

bool CpuHasBitManipulation()
{
#if TESSARO_X86_KERNELS
    // BMI1 (leaf 7 ebx bit 3), BMI2 (leaf 7 ebx bit 8), LZCNT (leaf
    // 0x80000001 ecx bit 5).
    static const bool has = CpuidBit(7, 1, 3) && CpuidBit(7, 1, 8) && CpuidBit(0x80000001u, 2, 5);
    return has;
#else
    return false;
#endif
}

bool CpuHasCarrylessMultiply()
{
#if TESSARO_X86_KERNELS
    // PCLMULQDQ (leaf 1 ecx bit 1) and SSE4.1 (leaf 1 ecx bit 19).
    static const bool has = CpuidBit(1, 2, 1) && CpuidBit(1, 2, 19);
    return has;
#else
    return false;
#endif
}
