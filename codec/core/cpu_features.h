// What the processor offers beyond the baseline the program is built for.
//
// On x86-64 builds with GCC or clang (TESSARO_X86_KERNELS 1) some kernels
// have a second form for processors with AVX2, in a file named *_avx2.cpp
// beside the portable one (a few a third for AVX-512, in *_avx512.cpp), or
// with the bit-manipulation or carry-less
// multiplication instructions (functions with a target attribute beside the
// portable form). Each unit picks its form once, through a function pointer
// or a table of them filled on first use, and every form gives the same
// results bit for bit. Other builds use the portable forms alone.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define TESSARO_X86_KERNELS 1
#else
#define TESSARO_X86_KERNELS 0
#endif

// True when the processor runs AVX2 instructions (false where
// TESSARO_X86_KERNELS is 0). Asked once; the answer is kept.
bool CpuHasAvx2();

// True when the processor and the system run the AVX-512 Foundation and
// Doubleword/Quadword instructions (and AVX2). Asked once; the answer is kept.
bool CpuHasAvx512();

// True when the processor has BMI1, BMI2 and LZCNT (shifts by a register
// count in one step, leading-zero counts defined for 0).
bool CpuHasBitManipulation();

// True when the processor has PCLMULQDQ and SSE4.1 (carry-less products of
// 64-bit halves, as CRC folding takes them).
bool CpuHasCarrylessMultiply();
