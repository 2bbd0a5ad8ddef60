// The processor probes and processor-state primitives, checked against
// what the kernel reports in /proc/cpuinfo.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include "cpu.h"
#include "kernels.h"

extern "C" {
intptr_t quill_test_call_misaligned(intptr_t offset, void *func, intptr_t a, intptr_t b,
                                    intptr_t c);
intptr_t quill_test_record_call(intptr_t *rec, intptr_t b, intptr_t c);
intptr_t quill_test_checked_call(intptr_t *clobbered, void *func, intptr_t a, intptr_t b,
                                 intptr_t c, intptr_t d, intptr_t e);
}

namespace {

/* The value of a "key : value" line of /proc/cpuinfo's first processor. */
std::string cpuinfo(const char *key)
{
    // Matches key as a prefix of each line and stops at the first hit, which belongs to the first
    // processor listed. The value is trimmed of spaces, tabs and the newline. An unreadable file
    // or a missing key gives an empty string.
    std::string value;
    if (FILE *f = fopen("/proc/cpuinfo", "r")) {
        char line[4096];
        while (fgets(line, sizeof line, f)) {
            const char *colon = strchr(line, ':');
            if (strncmp(line, key, strlen(key)) == 0 && colon) {
                value = colon + 1;
                value.erase(0, value.find_first_not_of(" \t"));
                value.erase(value.find_last_not_of(" \t\n") + 1);
                break;
            }
        }
        fclose(f);
    }
    return value;
}

bool cpuinfo_flag(const char *flag)
{
    // Padding with spaces on both sides makes a whole-word match: looking for " avx " does not hit
    // "avx2" or "avx512f".
    std::string flags = " " + cpuinfo("flags") + " ";
    return flags.find(std::string(" ") + flag + " ") != std::string::npos;
}

TEST(CpuProbe, CpuidTestSeesTheIdFlag) { EXPECT_EQ(0x200000, quill_cpu_cpuid_test()); }

TEST(CpuProbe, Leaf0GivesTheVendor)
{
    const std::string vendor = cpuinfo("vendor_id");
    if (vendor.empty())
        GTEST_SKIP() << "no /proc/cpuinfo";
    uint32_t w[4];
    // Leaf 0 returns the highest leaf in EAX and the vendor text in EBX, EDX, ECX in that order,
    // which is why w[3] goes before w[2].
    quill_cpu_cpuid(0, &w[0], &w[1], &w[2], &w[3]);
    EXPECT_GE(w[0], 1u);
    char text[13] = {};
    memcpy(text, &w[1], 4);
    memcpy(text + 4, &w[3], 4);
    memcpy(text + 8, &w[2], 4);
    EXPECT_EQ(vendor, text);
}

TEST(CpuProbe, FeaturesMatchTheKernel)
{
    if (cpuinfo("flags").empty())
        GTEST_SKIP() << "no /proc/cpuinfo";
    uint32_t flags = quill_cpu_detect();
    EXPECT_EQ(cpuinfo_flag("sse2"), (flags & QUILL_CPU_SSE2) != 0);
    EXPECT_EQ(cpuinfo_flag("avx"), (flags & QUILL_CPU_AVX) != 0);
    EXPECT_EQ(cpuinfo_flag("avx2"), (flags & QUILL_CPU_AVX2) != 0);
    // The processor probe counts either the AMD MMX extensions or SSE as MMX2 support.
    EXPECT_EQ(cpuinfo_flag("mmxext") || cpuinfo_flag("sse"), (flags & QUILL_CPU_MMX2) != 0);
    if (cpuinfo_flag("avx")) {
        EXPECT_EQ(cpuinfo_flag("avx2") ? QUILL_KERNEL_AVX2 : QUILL_KERNEL_AVX, quill_kernel_best());
        uint32_t lo = 0, hi = 0xdead;
        quill_cpu_xgetbv(0, &lo, &hi);
        EXPECT_EQ(7u, lo & 7u); /* x87, SSE and AVX state enabled */
    }
}

TEST(CpuProbe, StackAlignPassesArgumentsAndAligns)
{
    // Each of 32 byte offsets misaligns the caller's stack differently. The test expects the
    // callee to see both arguments, return b minus c (1000 + offset - (-7)), and run with a stack
    // pointer that is a multiple of 16.
    for (intptr_t offset = 0; offset < 32; offset++) {
        intptr_t rec[3] = {0, 0, 0};
        intptr_t r =
            quill_test_call_misaligned(offset, reinterpret_cast<void *>(&quill_test_record_call),
                                       reinterpret_cast<intptr_t>(rec), 1000 + offset, -7);
        EXPECT_EQ(1000 + offset + 7, r) << offset;
        EXPECT_EQ(1000 + offset, rec[0]) << offset;
        EXPECT_EQ(-7, rec[1]) << offset;
        EXPECT_EQ(0, rec[2] % 16) << "offset " << offset << " sp " << rec[2];
    }
}

uint32_t mxcsr()
{
    uint32_t v;
    __asm__ volatile("stmxcsr %0" : "=m"(v));
    return v;
}

void set_mxcsr(uint32_t v) { __asm__ volatile("ldmxcsr %0" : : "m"(v)); }

uint32_t mxcsr_mask()
{
    alignas(16) uint8_t area[512] = {};
    __asm__ volatile("fxsave %0" : "=m"(area));
    uint32_t mask;
    memcpy(&mask, area + 28, 4);
    // A zero MXCSR_MASK in the FXSAVE area means the processor does not report one, and the
    // architectural default 0xffbf applies.
    return mask ? mask : 0xffbf;
}

TEST(CpuProbe, MaskMisalignSseIsIdempotentAndSafe)
{
    const uint32_t before = mxcsr();
    // The bit is expected to be set only where the mask says it is writable; elsewhere MXCSR must
    // stay unchanged.
    const uint32_t want = mxcsr_mask() & 0x20000 ? before | 0x20000 : before;
    quill_cpu_mask_misalign_sse();
    const uint32_t once = mxcsr();
    // The second call must leave MXCSR as the first call left it. The original value is restored
    // afterwards so later tests run with the usual floating-point state.
    quill_cpu_mask_misalign_sse();
    EXPECT_EQ(want, once);
    EXPECT_EQ(once, mxcsr());
    set_mxcsr(before);
}

TEST(CpuProbe, EmmsRestoresX87AfterMmx)
{
    for (const EscapeKernel &k : available_kernels()) {
        if (!k.table.needs_emms)
            continue;
        alignas(16) uint8_t in[256] = {}, out[512];
        // Zero input from in to in+100 runs the kernel through its MMX path.
        k.fn(out, in, in + 100); /* leaves the MMX state in use */
        quill_cpu_emms();
        // The volatile long double forces real x87 arithmetic. If emms had not cleared the MMX
        // state, 1.5*1.5+1 would not come out as 3.25.
        volatile long double x = 1.5L;
        x = x * x + 1.0L;
        EXPECT_EQ(3.25L, x);
    }
}

// Casts a function pointer to the untyped form that quill_test_checked_call takes.
template <typename F>
void *fn(F *f)
{
    return reinterpret_cast<void *>(f);
}

template <typename T>
intptr_t arg(T *p)
{
    return reinterpret_cast<intptr_t>(p);
}

TEST(CpuProbe, CalleeSavedRegistersSurvive)
{
    intptr_t clobbered = -1;
    uint32_t w[4], v[4];
    // quill_test_checked_call is expected to set clobbered to 0 only when every callee-saved
    // register survives the call.
    quill_test_checked_call(&clobbered, fn(quill_cpu_cpuid), 1, arg(&w[0]), arg(&w[1]), arg(&w[2]),
                            arg(&w[3]));
    EXPECT_EQ(0, clobbered) << "cpuid";
    quill_cpu_cpuid(1, &v[0], &v[1], &v[2], &v[3]);
    EXPECT_EQ(v[0], w[0]); /* the stores went to the right words */
    EXPECT_EQ(v[3], w[3]);
    // Leaf 1's ECX bit 27 (OSXSAVE) tells whether xgetbv is usable; without it the instruction
    // faults.
    if (v[2] & (1u << 27)) {
        clobbered = -1;
        quill_test_checked_call(&clobbered, fn(quill_cpu_xgetbv), 0, arg(&w[0]), arg(&w[1]), 0, 0);
        EXPECT_EQ(0, clobbered) << "xgetbv";
    }
    clobbered = -1;
    EXPECT_EQ(0x200000,
              quill_test_checked_call(&clobbered, fn(quill_cpu_cpuid_test), 0, 0, 0, 0, 0) &
                  0xffffffff);
    EXPECT_EQ(0, clobbered) << "cpuid_test";
    intptr_t rec[3];
    clobbered = -1;
    // quill_stack_align is expected to pass rec, 9 and 4 on to quill_test_record_call and return
    // its result, 9 - 4 = 5.
    EXPECT_EQ(5, quill_test_checked_call(&clobbered, fn(quill_stack_align),
                                         arg(quill_test_record_call), arg(rec), 9, 4, 0));
    EXPECT_EQ(0, clobbered) << "stack_align";
    // quill_cpu_mask_misalign_sse may change MXCSR, so the value is saved here and restored after
    // the loop.
    const uint32_t saved = mxcsr();
    void *const plain[] = {fn(quill_cpu_emms), fn(quill_cpu_sfence),
                           fn(quill_cpu_mask_misalign_sse)};
    for (void *f : plain) {
        clobbered = -1;
        quill_test_checked_call(&clobbered, f, 0, 0, 0, 0, 0);
        EXPECT_EQ(0, clobbered);
    }
    set_mxcsr(saved);

    /* Room and defined bytes for the longest read-ahead. */
    alignas(32) uint8_t in[512 + QUILL_ESCAPE_SRC_PAD_AVX2] = {}, out[1024 + 64];
    // Every fifth byte is zero, so the input contains zero runs that the kernels must escape. The
    // zeroed tail keeps the longest read-ahead on defined bytes.
    for (size_t i = 0; i < 512; i++)
        in[i] = i % 5 ? static_cast<uint8_t>(i) : 0;
    for (const EscapeKernel &k : available_kernels()) {
        // Offsets 0, 7, 14, 21 and 28 vary the source alignment. The direct call's returned end
        // pointer is the reference for the checked call.
        for (int off = 0; off < 32; off += 7) {
            uint8_t *want = k.fn(out, in + off, in + 512);
            clobbered = -1;
            intptr_t got = quill_test_checked_call(&clobbered, fn(k.fn), arg(out), arg(in + off),
                                                   arg(in + 512), 0, 0);
            // Clears the MMX state that an MMX kernel leaves behind before the next x87 or kernel
            // use.
            finish(k);
            EXPECT_EQ(0, clobbered) << k.name;
            EXPECT_EQ(arg(want), got) << k.name;
        }
    }
}

}  // namespace
