// What the processor offers beyond the baseline the program is built for.
//
// On x86-64 builds with GCC or clang (TESSARO_X86_KERNELS 1) some kernels
// have a second form for processors with AVX2, in a file named *_avx2.cpp
// beside the portable one. Each unit picks its form once, through a table of
// function pointers filled on first use, and both forms give the same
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
