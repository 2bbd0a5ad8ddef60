// Every escape kernel against the C reference: fixed edge cases, a random
// corpus over all source and destination alignments, and runs placed
// against guard pages so that any access beyond the run-ahead faults.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "kernels.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; i++) {
        snprintf(b, sizeof b, "%02x ", p[i]);
        s += b;
    }
    return s;
}

/* Runs a kernel on a copy of src in padded, aligned scratch memory. */
Bytes run(const EscapeKernel &k, const Bytes &src, size_t *ret_len = nullptr)
{
    alignas(64) static uint8_t in[8192 + 128], out[3 * 8192];
    memset(in, 0, sizeof in);
    if (!src.empty())
        memcpy(in, src.data(), src.size());
    uint8_t *end = k.fn(out, in, in + src.size());
    finish(k);
    if (ret_len)
        *ret_len = static_cast<size_t>(end - out);
    return Bytes(out, end);
}

struct EdgeCase {
    const char *what;
    Bytes in, out;
};

const EdgeCase edge_cases[] = {
    {"escape before 01", {0, 0, 1}, {0, 0, 3, 1}},
    {"no escape before 04", {0, 0, 4}, {0, 0, 4}},
    {"runs of zeros", {0, 0, 0, 0, 0, 0}, {0, 0, 3, 0, 0, 3, 0, 0}},
    {"03 in the source", {0, 0, 3}, {0, 0, 3, 3}},
    {"escape before 02", {9, 0, 0, 2, 0}, {9, 0, 0, 3, 2, 0}},
    {"zeros at the start", {0, 0, 0}, {0, 0, 3, 0}},
    {"trailing zeros", {5, 0, 0}, {5, 0, 0}},
    {"empty", {}, {}},
    {"two bytes", {0, 0}, {0, 0}},
};

TEST(NalEscape, EdgeCases)
{
    for (const EscapeKernel &k : available_kernels())
        for (const EdgeCase &c : edge_cases)
            EXPECT_EQ(c.out, run(k, c.in)) << k.name << ": " << c.what;
}

TEST(NalEscape, ShortSourceCopiesTwoBytes)
{
    for (const EscapeKernel &k : available_kernels()) {
        alignas(16) uint8_t in[128] = {0x42, 0x17};
        alignas(16) uint8_t out[128];
        memset(out, 0xee, sizeof out);
        EXPECT_EQ(out + 1, k.fn(out, in, in + 1)) << k.name;
        EXPECT_EQ(0x42, out[0]) << k.name;
        EXPECT_EQ(0x17, out[1]) << k.name;
        EXPECT_EQ(0xee, out[2]) << k.name;
        EXPECT_EQ(out, k.fn(out + 8, in, in) - 8) << k.name;
        finish(k);
    }
}

/* A zero pair whose bytes lie on both sides of every 8-, 16- and 32-byte
 * boundary of the source address, each followed by a byte <= 3. */
TEST(NalEscape, ZeroPairAcrossBlockEdges)
{
    for (const EscapeKernel &k : available_kernels()) {
        alignas(64) uint8_t in[256 + QUILL_ESCAPE_SRC_PAD_AVX2];
        for (int edge = 8; edge < 200; edge += 8) {
            for (int first = edge - 2; first <= edge; first++) {
                memset(in, 0x55, sizeof in);
                in[first] = 0;
                in[first + 1] = 0;
                in[first + 2] = 1;
                Bytes src(in, in + 220);
                Bytes want(src.begin(), src.begin() + first + 2);
                want.push_back(3);
                want.insert(want.end(), src.begin() + first + 2, src.end());
                alignas(64) uint8_t out[512];
                uint8_t *end = k.fn(out, in, in + 220);
                finish(k);
                ASSERT_EQ(want, Bytes(out, end)) << k.name << " pair at " << first;
            }
        }
    }
}

/* Lone zeros (no pairs) on every byte of one residue modulo 16 of the
 * source address, which a kernel's quick test may take for the second byte
 * of a pair, with one real pair far into the run: only the pair gets its
 * 03, at every residue and alignment of the pair. */
TEST(NalEscape, LoneZerosOnEveryLaneStart)
{
    for (const EscapeKernel &k : available_kernels()) {
        alignas(64) uint8_t in[1024 + QUILL_ESCAPE_SRC_PAD_AVX2];
        for (int residue = 0; residue < 16; residue++) {
            for (int pair = 600; pair < 616; pair++) {
                memset(in, 0x55, sizeof in);
                for (int i = residue; i < 1000; i += 16)
                    in[i] = 0;
                in[pair] = 0;
                in[pair + 1] = 0;
                in[pair + 2] = 2;
                Bytes src(in, in + 1000);
                Bytes want;
                for (int i = 0; i < 1000; i++) {
                    const size_t n = want.size();
                    if (n >= 2 && !want[n - 1] && !want[n - 2] && in[i] <= 3)
                        want.push_back(3);
                    want.push_back(in[i]);
                }
                alignas(64) uint8_t out[2048];
                uint8_t *end = k.fn(out, in, in + 1000);
                finish(k);
                ASSERT_EQ(want, Bytes(out, end))
                    << k.name << " zeros at " << residue << " mod 16, pair at " << pair;
            }
        }
    }
}

/* Runs of every length from 1 to 700 bytes after an escape, at every
 * output alignment: a kernel whose last step goes back to end at the end
 * must not go back past the escape, where the output lies one byte
 * further on. Lone zeros make the quick tests fire now and then, and
 * every third run ends in a pair. */
TEST(NalEscape, EveryRunLengthAfterAnEscape)
{
    const int lead = 37;
    alignas(64) uint8_t in[lead + 3 + 700 + QUILL_ESCAPE_SRC_PAD_AVX2];
    alignas(64) uint8_t ref[2 * sizeof in], out[2 * sizeof in + 64];
    for (const EscapeKernel &k : available_kernels()) {
        for (int run = 1; run <= 700; run++) {
            const size_t n = lead + 3 + static_cast<size_t>(run);
            memset(in, 0x55, sizeof in);
            in[lead] = 0;
            in[lead + 1] = 0;
            in[lead + 2] = 1;
            for (size_t i = lead + 3 + 11; i < n; i += 29)
                in[i] = 0;
            if (run % 3 == 0 && run >= 2) {
                in[n - 2] = 0;
                in[n - 1] = 0;
            }
            const size_t want = static_cast<size_t>(quill_nal_escape_c(ref, in, in + n) - ref);
            for (int align = 0; align < 64; align++) {
                memset(out, 0xa5, sizeof out);
                uint8_t *end = k.fn(out + align, in, in + n);
                finish(k);
                ASSERT_EQ(want, static_cast<size_t>(end - (out + align)))
                    << k.name << " run " << run << " align " << align;
                ASSERT_EQ(0, memcmp(ref, out + align, want))
                    << k.name << " run " << run << " align " << align;
                for (int i = 0; i < align; i++)
                    ASSERT_EQ(0xa5, out[i]) << k.name << ": write before the destination";
            }
        }
    }
}

enum class Content { random, zero_dense, zero_runs, block_edges, patches, count };

/* Source bytes of the given kind; `base` is the address they will occupy,
 * so that block-edge pairs land on real block boundaries. */
void fill(uint8_t *p, size_t n, Content kind, std::mt19937 &rng, uintptr_t base)
{
    for (size_t i = 0; i < n; i++) {
        uint32_t r = rng();
        switch (kind) {
        case Content::random:
            p[i] = static_cast<uint8_t>(r);
            break;
        case Content::zero_dense:
            p[i] = r % 4 ? 0 : static_cast<uint8_t>(r >> 8) % 6;
            break;
        case Content::zero_runs:
            p[i] = static_cast<uint8_t>(r >> 8);
            if (r % 13 == 0 && i + 3 <= n) { /* 00 00 0x */
                p[i] = 0;
                p[i + 1] = 0;
                p[i + 2] = static_cast<uint8_t>(r >> 16) % 5;
                i += 2;
            }
            break;
        case Content::patches: /* stretches of zeros and small bytes between clean ones */
            if (r % 40 == 0) {
                const size_t stretch = 1 + (r >> 8) % 90;
                for (size_t j = 0; j < stretch && i < n; j++, i++) {
                    const uint32_t z = rng();
                    p[i] = z % 3 ? 0 : static_cast<uint8_t>(z >> 8) % 5;
                }
                if (i == n)
                    break;
            }
            p[i] = static_cast<uint8_t>(1 + (r >> 16) % 255);
            break;
        case Content::block_edges: {
            uintptr_t a = base + i;
            p[i] = static_cast<uint8_t>(r | 0x10);
            if ((a + 1) % 8 == 0 || a % 8 == 0)
                p[i] = 0;
            else if (a % 8 == 1)
                p[i] = static_cast<uint8_t>(r % 4);
            break;
        }
        case Content::count:
            break;
        }
    }
}

TEST(NalEscape, RandomCorpusAllAlignments)
{
    std::mt19937 rng(12345);
    const size_t max_len = 3000;
    Bytes srcbuf(max_len + 256), ref(2 * max_len + 64), dstbuf(2 * max_len + 128);
    for (const EscapeKernel &k : available_kernels()) {
        for (int sa = 0; sa < 32; sa++) {
            for (int da = 0; da < 32; da++) {
                size_t len = rng() % 4 == 0 ? rng() % 70 : rng() % max_len;
                Content kind =
                    static_cast<Content>((sa * 32 + da) % static_cast<int>(Content::count));
                uint8_t *src =
                    reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(srcbuf.data()) + 31) &
                                                ~uintptr_t(31)) +
                    sa;
                fill(src, len + k.src_pad, kind, rng, reinterpret_cast<uintptr_t>(src));
                Bytes before(src, src + len + k.src_pad);
                size_t want = static_cast<size_t>(quill_nal_escape_c(ref.data(), src, src + len) -
                                                  ref.data());

                uint8_t *dst =
                    reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(dstbuf.data()) + 31) &
                                                ~uintptr_t(31)) +
                    32 + da;
                memset(dstbuf.data(), 0xa5, dstbuf.size());
                uint8_t *end = k.fn(dst, src, src + len);
                finish(k);
                const std::string where = std::string(k.name) + " len " + std::to_string(len) +
                                          " src align " + std::to_string(sa) + " dst align " +
                                          std::to_string(da) + " kind " +
                                          std::to_string(static_cast<int>(kind));
                ASSERT_EQ(want, static_cast<size_t>(end - dst)) << where;
                ASSERT_EQ(0, memcmp(ref.data(), dst, want))
                    << where << "\nin:  " << hex(src, std::min<size_t>(len, 96))
                    << "\nout: " << hex(dst, std::min<size_t>(want, 96));
                ASSERT_EQ(before, Bytes(src, src + len + k.src_pad)) << where << ": source changed";
                for (uint8_t *p = dstbuf.data(); p < dst; p++)
                    ASSERT_EQ(0xa5, *p) << where << ": write before the destination";
                for (uint8_t *p = dst + std::max<size_t>(want, 2) + k.dst_pad;
                     p < dstbuf.data() + dstbuf.size(); p++)
                    ASSERT_EQ(0xa5, *p) << where << ": write beyond the run-ahead";
            }
        }
    }
}

/* Memory whose last usable byte is followed by an inaccessible page. */
struct Guarded {
    uint8_t *base = nullptr;
    size_t size = 0, usable = 0;
    explicit Guarded(size_t bytes)
    {
        size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable = (bytes + page - 1) / page * page;
        size = usable + page;
        void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return;
        base = static_cast<uint8_t *>(p);
        if (mprotect(base + usable, page, PROT_NONE) != 0) {
            munmap(base, size);
            base = nullptr;
        }
    }
    ~Guarded()
    {
        if (base)
            munmap(base, size);
    }
    uint8_t *guard() const { return base + usable; }
};

TEST(NalEscape, RunAheadStaysInsideTheAllowance)
{
    const size_t max_len = 5000;
    Guarded in(max_len + 64), out(2 * max_len + 64);
    ASSERT_TRUE(in.base && out.base);
    Bytes ref(2 * max_len + 64);
    std::mt19937 rng(777);
    for (const EscapeKernel &k : available_kernels()) {
        for (size_t len = 0; len < max_len; len += len < 400 ? 1 : 97) {
            Content kind = static_cast<Content>(len % static_cast<size_t>(Content::count));
            /* The source ends exactly src_pad bytes before the guard page. */
            uint8_t *src = in.guard() - k.src_pad - len;
            fill(src, len + k.src_pad, kind, rng, reinterpret_cast<uintptr_t>(src));
            size_t want =
                static_cast<size_t>(quill_nal_escape_c(ref.data(), src, src + len) - ref.data());
            /* The destination's allowance ends at its guard page. */
            uint8_t *dst = out.guard() - k.dst_pad - std::max<size_t>(want, 2);
            uint8_t *end = k.fn(dst, src, src + len);
            finish(k);
            ASSERT_EQ(want, static_cast<size_t>(end - dst)) << k.name << " len " << len;
            ASSERT_EQ(0, memcmp(ref.data(), dst, want)) << k.name << " len " << len;
        }
    }
}

TEST(NalEscape, TableFollowsTheProcessor)
{
    const quill_kernel_level best = quill_kernel_best();
    for (int level = QUILL_KERNEL_C; level <= QUILL_KERNEL_AVX2; level++) {
        quill_functions f = quill_functions_for(static_cast<quill_kernel_level>(level));
        EXPECT_EQ(std::min<int>(level, best), f.level);
        EXPECT_EQ(f.level, quill_kernel_level_by_name(f.name));
    }
    EXPECT_EQ(-1, quill_kernel_level_by_name("sse3"));
    EXPECT_EQ(-1, quill_kernel_level_by_name(nullptr));
}

}  // namespace
