// The kernel harness: every vector kernel of the function table against its
// C reference on random inputs, called through a trampoline that checks the
// callee-saved registers, the direction flag and the stack pointer, with
// every buffer ending at an inaccessible page.
//
//   quill_checkasm [--seed N] [--bench] [--filter TEXT]
//
// The seed is random per run and printed; give it back with --seed to
// repeat a run. --bench prints the cycles per call of each kernel next to
// its C reference. Exit status 0 when every kernel agreed, 1 otherwise.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "bitstream.h"
#include "dispatch.h"
#include "tables.h"

// The assembly trampoline: takes the callee's arguments as ten machine words, calls func with the
// stack moved by stack_shift bytes, returns its result, and leaves in quill_checked_call_fault the
// rules the callee broke.
extern "C" intptr_t quill_checked_call(const intptr_t args[10], const void *func,
                                       intptr_t stack_shift);
// Fault bits as checked() reads them: 1 a callee-saved register changed, 2 the direction flag was
// left set, 4 the stack pointer moved. Callers clear it before each call.
extern "C" int quill_checked_call_fault;
// Callees that each break one of those rules; trampoline_catches_faults expects bit 1 for the
// first two and bits 2 and 4 for the others.
extern "C" void quill_checkasm_bad_rbx(void);
extern "C" void quill_checkasm_bad_r15(void);
extern "C" void quill_checkasm_bad_df(void);
extern "C" void quill_checkasm_bad_stack(void);

namespace {

// The only random source: every input comes from it, so the same seed with the same options
// replays a run. --filter and --bench change how many numbers are drawn before each check.
std::mt19937_64 rng;
// Failed comparisons plus calls with trampoline faults; main exits with 1 when it is non-zero.
int failures = 0;
bool bench = false;
// Substring that a kernel's name must contain to be checked; null checks every kernel.
const char *filter = nullptr;

/* An int argument with garbage in the upper half of its register: the
 * kernels must only use the lower 32 bits. */
intptr_t int_arg(int v)
{
    // Example: int_arg(-1) is 0xa5a5a5a5ffffffff, so a kernel that reads the whole register sees
    // neither -1 nor a small value.
    return static_cast<intptr_t>((uint64_t{0xa5a5a5a5} << 32) | static_cast<uint32_t>(v));
}
intptr_t ptr_arg(const void *p) { return reinterpret_cast<intptr_t>(p); }

// Calls fn through the trampoline with the arguments as machine words, counts a failure and names
// the broken rules when any fault bit is set, and returns the raw result for the caller to cast.
intptr_t checked(const void *fn, std::vector<intptr_t> args, const std::string &what)
{
    static int calls = 0;
    // The trampoline takes all ten slots, so the unused ones are zero.
    args.resize(10, 0);
    quill_checked_call_fault = 0;
    // Successive calls alternate a stack shift of 0 and 16 bytes, so each kernel runs with its
    // stack at both offsets over a test.
    intptr_t r = quill_checked_call(args.data(), fn, (calls++ & 1) * 16);
    const int fault = quill_checked_call_fault;
    if (fault) {
        failures++;
        fprintf(stderr, "FAIL %s:%s%s%s\n", what.c_str(),
                fault & 1 ? " callee-saved register changed" : "",
                fault & 2 ? " direction flag left set" : "",
                fault & 4 ? " stack pointer moved" : "");
    }
    return r;
}

/* Memory whose last byte is followed by an inaccessible page. */
class Guarded {
public:
    // Rounds the size up to whole pages and maps one page more, which is made inaccessible; end()
    // is then page aligned and its first byte faults. Only overruns past the end are caught this
    // way, which is why blocks are placed against end().
    explicit Guarded(size_t bytes)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable_ = (bytes + page - 1) / page * page;
        size_ = usable_ + page;
        void *p = mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        // Exits with 2, as for bad arguments, when the mapping or the protection fails.
        if (p == MAP_FAILED || mprotect(static_cast<uint8_t *>(p) + usable_, page, PROT_NONE)) {
            perror("quill_checkasm: guard page");
            exit(2);
        }
        base_ = static_cast<uint8_t *>(p);
    }
    // Unmaps the usable pages and the guard page together.
    ~Guarded() { munmap(base_, size_); }
    // Not copyable: a copy would unmap the same pages a second time.
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    /* The first byte that faults. */
    uint8_t *end() const { return base_ + usable_; }
    uint8_t *base() const { return base_; }

private:
    uint8_t *base_ = nullptr;
    size_t size_ = 0, usable_ = 0;
};

bool wanted(const std::string &name) { return !filter || name.find(filter) != std::string::npos; }

// Only failures are counted and printed; a passing check prints nothing.
void report(const std::string &name, bool ok, const std::string &detail)
{
    if (!ok) {
        failures++;
        fprintf(stderr, "FAIL %s: %s\n", name.c_str(), detail.c_str());
    }
}

/* Cycles per call, the lowest of several rounds. */
template <class F>
double cycles(F &&call)
{
    // Eight rounds of 200 calls; the fastest round per call is kept, which drops rounds slowed by
    // interrupts or cold caches. Units are time-stamp counter ticks.
    double best = 1e30;
    for (int round = 0; round < 8; round++) {
        const int n = 200;
        uint64_t t0 = __rdtsc();
        for (int i = 0; i < n; i++)
            call();
        uint64_t t1 = __rdtsc();
        best = std::min(best, static_cast<double>(t1 - t0) / n);
    }
    return best;
}

/* The trampoline must see each fault of these callees. */
bool trampoline_catches_faults()
{
    struct Bad {
        void (*fn)(void);
        int fault;
    };
    const Bad bad[] = {{quill_checkasm_bad_rbx, 1},
                       {quill_checkasm_bad_r15, 1},
                       {quill_checkasm_bad_df, 2},
                       {quill_checkasm_bad_stack, 4}};
    const intptr_t args[10] = {};
    bool ok = true;
    for (const Bad &b : bad) {
        quill_checked_call_fault = 0;
        quill_checked_call(args, reinterpret_cast<const void *>(b.fn), 0);
        // The reported fault must be exactly the expected bit: a missed fault or one reported as
        // another both fail, and main then stops before any kernel is checked.
        if (quill_checked_call_fault != b.fault) {
            fprintf(stderr, "FAIL trampoline: fault %d reported as %d\n", b.fault,
                    quill_checked_call_fault);
            ok = false;
        }
    }
    // Leaves the flag clear after the deliberate faults.
    quill_checked_call_fault = 0;
    return ok;
}

// ------------------------------------------------------------ pixel blocks

enum class Fill { random, close, extremes, checker };

// Fills a w x h block. Kinds: random bytes; close, within 3 of other, or random when other is
// null; extremes, 255 minus other, or only 0 and 255 at random; checker, alternating 0 and 255
// with the phase flipped when other is given, so a pair differs by 255 in every sample.
void fill_block(uint8_t *p, int stride, int w, int h, Fill kind, const uint8_t *other, int os)
{
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // Drawn for every kind, so each sample takes at least one number from the generator.
            uint8_t v = static_cast<uint8_t>(rng());
            switch (kind) {
            case Fill::random:
                break;
            case Fill::close:
                v = other ? static_cast<uint8_t>(std::clamp(
                                other[y * os + x] + static_cast<int>(rng() % 7) - 3, 0, 255))
                          : v;
                break;
            case Fill::extremes:
                v = other ? static_cast<uint8_t>(255 - other[y * os + x]) : (rng() & 1 ? 255 : 0);
                break;
            case Fill::checker:
                v = ((x + y) & 1) == (other != nullptr) ? 255 : 0;
                break;
            }
            p[y * stride + x] = v;
        }
}

/* A w x h block ending right before a guard page, with the given stride
 * (negative: the first row is the highest). */
struct Block {
    // First byte of the block's first row; with a negative stride later rows lie below it.
    uint8_t *p;
    int stride;
};
// Puts the block's last byte on the last usable byte. Example: w 16, h 16, stride 20 put p at end
// - 316, and the last row covers end - 16 to end - 1. With a negative stride the first row is the
// highest, so it ends at end().
Block place(const Guarded &g, int w, int h, int stride)
{
    if (stride >= 0)
        return {g.end() - (static_cast<ptrdiff_t>(h - 1) * stride + w), stride};
    return {g.end() - w, stride};
}

// Strides from w to w + 47, one in eight negated.
int random_stride(int w)
{
    int s = w + static_cast<int>(rng() % 48);
    return rng() % 8 == 0 ? -s : s;
}

struct Size {
    const char *name;
    int w, h;
};
// Same order as the three-entry sad, satd, ssd, sad_x3 and sad_x4 arrays of the function table, so
// index s serves both.
const Size sizes[3] = {{"16x16", 16, 16}, {"8x8", 8, 8}, {"4x4", 4, 4}};

// 400 pairs of blocks cycling through the four fills, each block against its own guard page with
// its own random stride; the kernel must return exactly the C value.
void check_cmp(const char *what, quill_cmp_fn ref, quill_cmp_fn fn, const std::string &name,
               const Size &s)
{
    Guarded ga(64 * 64), gb(64 * 64);
    for (int i = 0; i < 400; i++) {
        const Fill kind = static_cast<Fill>(i % 4);
        const Block a = place(ga, s.w, s.h, random_stride(s.w));
        const Block b = place(gb, s.w, s.h, random_stride(s.w));
        fill_block(a.p, a.stride, s.w, s.h, kind, nullptr, 0);
        // b is filled against a, so the close, extremes and checker fills give related pairs.
        fill_block(b.p, b.stride, s.w, s.h, kind, a.p, a.stride);
        // The reference is called directly, the kernel through the trampoline.
        const int want = ref(a.p, a.stride, b.p, b.stride);
        const int got = static_cast<int>(
            checked(reinterpret_cast<const void *>(fn),
                    {ptr_arg(a.p), int_arg(a.stride), ptr_arg(b.p), int_arg(b.stride)}, name));
        if (got != want) {
            report(name, false,
                   std::string(what) + " " + std::to_string(got) + ", C " + std::to_string(want) +
                       " (strides " + std::to_string(a.stride) + ", " + std::to_string(b.stride) +
                       ", fill " + std::to_string(i % 4) + ")");
            // One report per kernel: the first mismatch ends its check.
            return;
        }
    }
}

void bench_cmp(quill_cmp_fn ref, quill_cmp_fn fn, const std::string &name, const Size &s)
{
    // Static, 64-byte aligned, stride 64; 16 rows hold the largest size.
    alignas(64) static uint8_t a[64 * 16], b[64 * 16];
    fill_block(a, 64, s.w, s.h, Fill::random, nullptr, 0);
    fill_block(b, 64, s.w, s.h, Fill::random, nullptr, 0);
    // The volatile sink keeps the results used, so the timed calls stay in the program.
    volatile int sink = 0;
    const double c = cycles([&] { sink = sink + ref(a, 64, b, 64); });
    const double v = cycles([&] { sink = sink + fn(a, 64, b, 64); });
    printf("%-24s C %8.1f  kernel %8.1f cycles  (%.1fx)\n", name.c_str(), c, v, c / v);
}

// The encoded block and N reference blocks, each reference in its own guarded buffer, all
// references sharing one stride rs since the kernel takes a single reference stride.
template <int N>
void check_sad_xn(const void *ref, const void *fn, const std::string &name, const Size &s)
{
    Guarded genc(64 * 64);
    std::vector<Guarded *> grefs;
    // Held by pointer because Guarded cannot be copied into the vector.
    for (int r = 0; r < N; r++)
        grefs.push_back(new Guarded(64 * 64));
    for (int i = 0; i < 300; i++) {
        const Fill kind = static_cast<Fill>(i % 4);
        const Block e = place(genc, s.w, s.h, random_stride(s.w));
        fill_block(e.p, e.stride, s.w, s.h, kind, nullptr, 0);
        const int rs = random_stride(s.w);
        const uint8_t *refs[4] = {};
        for (int r = 0; r < N; r++) {
            Block b = place(*grefs[static_cast<size_t>(r)], s.w, s.h, rs);
            // Each reference gets a different fill kind, all of them filled against the encoded
            // block.
            fill_block(b.p, rs, s.w, s.h, static_cast<Fill>((i + r) % 4), e.p, e.stride);
            refs[r] = b.p;
        }
        // got starts at -1, so a score the kernel never wrote shows as a mismatch.
        int want[4] = {}, got[4] = {-1, -1, -1, -1};
        // Argument order: encoded block and its stride, the N references, their stride, then the
        // scores array.
        std::vector<intptr_t> args = {ptr_arg(e.p), int_arg(e.stride)};
        for (int r = 0; r < N; r++)
            args.push_back(ptr_arg(refs[r]));
        args.push_back(int_arg(rs));
        if (N == 3) {
            reinterpret_cast<quill_sad_x3_fn>(const_cast<void *>(ref))(e.p, e.stride, refs[0],
                                                                       refs[1], refs[2], rs, want);
        } else {
            reinterpret_cast<quill_sad_x4_fn>(const_cast<void *>(ref))(
                e.p, e.stride, refs[0], refs[1], refs[2], refs[3], rs, want);
        }
        args.push_back(ptr_arg(got));
        checked(fn, args, name);
        // Only the first N scores are compared.
        if (memcmp(want, got, N * sizeof want[0]) != 0) {
            report(name, false,
                   "scores " + std::to_string(got[0]) + " " + std::to_string(got[1]) + " " +
                       std::to_string(got[2]) + " " + std::to_string(got[3]) + ", C " +
                       std::to_string(want[0]) + " " + std::to_string(want[1]) + " " +
                       std::to_string(want[2]) + " " + std::to_string(want[3]));
            break;
        }
    }
    for (Guarded *g : grefs)
        delete g;
}

template <int N>
void bench_sad_xn(const void *ref, const void *fn, const std::string &name)
{
    // r holds 64 x 20 bytes so the references at r, r + 1, r + 64 and r + 65 with stride 64 stay
    // in bounds over 16 rows: the last reads end at r + 65 + 15 * 64 + 15 = r + 1040.
    alignas(64) static uint8_t e[64 * 16], r[64 * 20];
    for (uint8_t &v : e)
        v = static_cast<uint8_t>(rng());
    for (uint8_t &v : r)
        v = static_cast<uint8_t>(rng());
    int sc[4];
    auto run = [&](const void *f) {
        if (N == 3)
            reinterpret_cast<quill_sad_x3_fn>(const_cast<void *>(f))(e, 64, r, r + 1, r + 64, 64,
                                                                     sc);
        else
            reinterpret_cast<quill_sad_x4_fn>(const_cast<void *>(f))(e, 64, r, r + 1, r + 64,
                                                                     r + 65, 64, sc);
    };
    const double c = cycles([&] { run(ref); });
    const double v = cycles([&] { run(fn); });
    printf("%-24s C %8.1f  kernel %8.1f cycles  (%.1fx)\n", name.c_str(), c, v, c / v);
}

// ------------------------------------------------------------ NAL escape

size_t src_pad(int level)
{
    return level == QUILL_KERNEL_MMX2   ? QUILL_ESCAPE_SRC_PAD_MMX2
           : level == QUILL_KERNEL_AVX2 ? QUILL_ESCAPE_SRC_PAD_AVX2
                                        : QUILL_ESCAPE_SRC_PAD;
}
// The same allowance for the destination, past the last byte written.
size_t dst_pad(int level)
{
    return level == QUILL_KERNEL_MMX2   ? QUILL_ESCAPE_DST_PAD_MMX2
           : level == QUILL_KERNEL_AVX2 ? QUILL_ESCAPE_DST_PAD_AVX2
                                        : QUILL_ESCAPE_DST_PAD;
}

// Kinds: 0 random bytes; 1 mostly zeros with bytes 0 to 5 between; 2 bytes with bit 4 set, hence
// never zero, broken now and then by 00 00 and a byte from 0 to 4.
void fill_escape(uint8_t *p, size_t n, int kind)
{
    for (size_t i = 0; i < n; i++) {
        const uint64_t r = rng();
        switch (kind) {
        case 0: /* random */
            p[i] = static_cast<uint8_t>(r);
            break;
        case 1: /* mostly zeros and small bytes */
            p[i] = r % 4 ? 0 : static_cast<uint8_t>((r >> 8) % 6);
            break;
        default: /* escape-free runs with occasional 00 00 0x */
            p[i] = static_cast<uint8_t>(r >> 8) | 0x10;
            // The three inserted bytes need i + 3 <= n; i += 2 and the loop's own increment step
            // past them.
            if (r % 61 == 0 && i + 3 <= n) {
                p[i] = 0;
                p[i + 1] = 0;
                p[i + 2] = static_cast<uint8_t>((r >> 16) % 5);
                i += 2;
            }
        }
    }
}

void check_escape(int level, quill_escape_fn fn, const std::string &name)
{
    // 1500 calls: lengths 0 to 399 in turn, then random lengths below 6000, cycling through the
    // three fills.
    const size_t max_len = 6000;
    Guarded gin(max_len + 128), gout(2 * max_len + 256);
    std::vector<uint8_t> ref(2 * max_len + 64), before;
    const size_t sp = src_pad(level), dp = dst_pad(level);
    for (int i = 0; i < 1500; i++) {
        size_t len = i < 400 ? static_cast<size_t>(i) : rng() % max_len;
        const int kind = i % 3;
        /* The source ends its allowance at the guard page, at any alignment. */
        uint8_t *src = gin.end() - sp - len - rng() % 64;
        // The allowance is filled too, so every byte the kernel may read past src + len holds a
        // known value.
        fill_escape(src, len + sp, kind);
        // The copy includes the allowance, so a write there is caught as well.
        before.assign(src, src + len + sp);
        // want is the C output length in bytes.
        const size_t want =
            static_cast<size_t>(quill_nal_escape_c(ref.data(), src, src + len) - ref.data());
        // The destination is placed so that its output, at least 2 bytes, plus the level's
        // allowance ends 0 to 63 bytes before the guard page.
        uint8_t *dst = gout.end() - dp - std::max<size_t>(want, 2) - rng() % 64;
        // Everything before dst gets 0x5e, checked after the call to catch writes below the
        // destination.
        memset(gout.base(), 0x5e, static_cast<size_t>(dst - gout.base()));
        uint8_t *end = reinterpret_cast<uint8_t *>(
            checked(reinterpret_cast<const void *>(fn),
                    {ptr_arg(dst), ptr_arg(src), ptr_arg(src + len)}, name));
        const std::string where = "length " + std::to_string(len) + " kind " + std::to_string(kind);
        // Both the returned end pointer and the bytes must match the C result.
        if (end != dst + want || memcmp(dst, ref.data(), want) != 0) {
            report(name, false, "output differs from C, " + where);
            return;
        }
        if (!std::equal(before.begin(), before.end(), src)) {
            report(name, false, "source changed, " + where);
            return;
        }
        for (const uint8_t *p = gout.base(); p < dst; p++)
            if (*p != 0x5e) {
                report(name, false, "write before the destination, " + where);
                return;
            }
    }
}

// Times 1 KiB of input from fill 2 in which every zero byte is replaced by 0x40.
void bench_escape(quill_escape_fn ref, quill_escape_fn fn, const std::string &name)
{
    static std::vector<uint8_t> src(1024 + 64), dst(2048 + 64);
    fill_escape(src.data(), src.size(), 2);
    for (size_t i = 0; i + 1 < src.size(); i++)
        if (src[i] == 0)
            src[i] = 0x40; /* escape-free */
    const double c = cycles([&] { ref(dst.data(), src.data(), src.data() + 1024); });
    const double v = cycles([&] { fn(dst.data(), src.data(), src.data() + 1024); });
    printf("%-24s C %8.1f  kernel %8.1f cycles  (%.1fx, 1 KiB)\n", name.c_str(), c, v, c / v);
}

// ------------------------------------------------------------ transforms

/* Coefficients: any 16-bit values, small ones, or dequantised levels. */
void fill_coef(int16_t *c, int kind)
{
    // Kinds: 0 any 16-bit value; 1 from -64 to 64; 2 zero two times in three, else a level times a
    // scale from 10 to 25, shifted left by 0 to 7.
    for (int i = 0; i < 16; i++) {
        const uint64_t r = rng();
        switch (kind) {
        case 0:
            c[i] = static_cast<int16_t>(r);
            break;
        case 1:
            c[i] = static_cast<int16_t>(static_cast<int>(r % 129) - 64);
            break;
        default:
            c[i] = r % 3 ? 0
                         : static_cast<int16_t>((static_cast<int>(r >> 8) % 41 - 20) *
                                                    static_cast<int>(10 + (r >> 20) % 16)
                                                << ((r >> 30) % 8));
        }
    }
}

// The last n elements before the guard page, so the element after them faults.
template <class T>
T *at_guard(const Guarded &g, size_t n)
{
    return reinterpret_cast<T *>(g.end() - n * sizeof(T));
}

// The block sits against a guard page with a random stride, and the coefficients end at their own
// guard page; the reference runs on a stride-4 copy of the same samples. The 4x4 result must match
// and the coefficients must come back unchanged.
void check_idct(void (*ref)(uint8_t *, int, const int16_t *),
                void (*fn)(uint8_t *, int, const int16_t *), const std::string &name)
{
    Guarded gd(64 * 8), gc(4096);
    int16_t *coef = at_guard<int16_t>(gc, 16);
    for (int i = 0; i < 500; i++) {
        const Block d = place(gd, 4, 4, random_stride(4));
        fill_block(d.p, d.stride, 4, 4, static_cast<Fill>(i % 4), nullptr, 0);
        fill_coef(coef, i % 3);
        uint8_t want[16], got[16];
        // Copied before the kernel runs, so both functions start from the same samples.
        for (int y = 0; y < 4; y++)
            memcpy(want + 4 * y, d.p + y * d.stride, 4);
        const std::vector<int16_t> before(coef, coef + 16);
        std::vector<uint8_t> saved(want, want + 16);
        /* The reference on a copy with stride 4. */
        ref(want, 4, coef);
        checked(reinterpret_cast<const void *>(fn),
                {ptr_arg(d.p), int_arg(d.stride), ptr_arg(coef)}, name);
        for (int y = 0; y < 4; y++)
            memcpy(got + 4 * y, d.p + y * d.stride, 4);
        if (memcmp(want, got, 16) != 0 || !std::equal(before.begin(), before.end(), coef)) {
            report(name, false,
                   "block differs from C (coefficient kind " + std::to_string(i % 3) + ")");
            return;
        }
    }
}

// The output ends at a guard page, so a write beyond its 16 entries faults; b is filled against a
// to give related pairs.
void check_sub_dct(void (*ref)(int16_t *, const uint8_t *, int, const uint8_t *, int),
                   void (*fn)(int16_t *, const uint8_t *, int, const uint8_t *, int),
                   const std::string &name)
{
    Guarded ga(64 * 8), gb(64 * 8), go(4096);
    int16_t *out = at_guard<int16_t>(go, 16);
    for (int i = 0; i < 500; i++) {
        const Fill kind = static_cast<Fill>(i % 4);
        const Block a = place(ga, 4, 4, random_stride(4));
        const Block b = place(gb, 4, 4, random_stride(4));
        fill_block(a.p, a.stride, 4, 4, kind, nullptr, 0);
        fill_block(b.p, b.stride, 4, 4, kind, a.p, a.stride);
        int16_t want[16];
        ref(want, a.p, a.stride, b.p, b.stride);
        checked(reinterpret_cast<const void *>(fn),
                {ptr_arg(out), ptr_arg(a.p), int_arg(a.stride), ptr_arg(b.p), int_arg(b.stride)},
                name);
        if (memcmp(want, out, sizeof want) != 0) {
            report(name, false, "coefficients differ from C (fill " + std::to_string(i % 4) + ")");
            return;
        }
    }
}

// Scales are either 10 to 25 or any 16-bit value; shift mostly 0 to 8 and up to 31 on every fifth
// call; first 0 or 1. The reference runs on a copy, the kernel in place against a guard page.
void check_dequant(void (*ref)(int16_t *, const uint16_t *, int, int),
                   void (*fn)(int16_t *, const uint16_t *, int, int), const std::string &name)
{
    Guarded gc(4096), gs(4096);
    int16_t *coef = at_guard<int16_t>(gc, 16);
    uint16_t *scale = at_guard<uint16_t>(gs, 16);
    for (int i = 0; i < 500; i++) {
        fill_coef(coef, i % 3);
        for (int k = 0; k < 16; k++)
            scale[k] = static_cast<uint16_t>(i % 2 ? 10 + rng() % 16 : rng());
        const int shift = static_cast<int>(i % 5 == 0 ? rng() % 32 : rng() % 9);
        const int first = static_cast<int>(rng() % 2);
        int16_t want[16];
        memcpy(want, coef, sizeof want);
        ref(want, scale, shift, first);
        checked(reinterpret_cast<const void *>(fn),
                {ptr_arg(coef), ptr_arg(scale), int_arg(shift), int_arg(first)}, name);
        if (memcmp(want, coef, sizeof want) != 0) {
            report(name, false,
                   "levels differ from C (shift " + std::to_string(shift) + ", first " +
                       std::to_string(first) + ")");
            return;
        }
    }
}

// 1000 calls with coefficients, multipliers and biases each ending at a guard page; the levels and
// the returned count must both match.
void check_quant(int (*ref)(int16_t *, const uint16_t *, const int32_t *, int),
                 int (*fn)(int16_t *, const uint16_t *, const int32_t *, int),
                 const std::string &name)
{
    Guarded gc(4096), gm(4096), gb(4096);
    int16_t *coef = at_guard<int16_t>(gc, 16);
    uint16_t *mf = at_guard<uint16_t>(gm, 16);
    int32_t *bias = at_guard<int32_t>(gb, 16);
    for (int i = 0; i < 1000; i++) {
        fill_coef(coef, i % 3);
        /* The encoder's range (shift 15 to 23, mf below 2^14) and the whole
         * range the kernels accept. */
        const bool encoder_range = i % 2;
        const int shift = static_cast<int>(encoder_range ? 15 + rng() % 9 : 1 + rng() % 31);
        for (int k = 0; k < 16; k++) {
            mf[k] = static_cast<uint16_t>(encoder_range ? rng() % 16384 : rng());
            // In the encoder range the bias stays below 2^shift; otherwise it is any value below
            // 2^31.
            bias[k] =
                static_cast<int32_t>(encoder_range ? rng() % (1u << shift) : rng() % (1u << 31));
        }
        int16_t want[16];
        memcpy(want, coef, sizeof want);
        const int want_nz = ref(want, mf, bias, shift);
        const int nz = static_cast<int>(
            checked(reinterpret_cast<const void *>(fn),
                    {ptr_arg(coef), ptr_arg(mf), ptr_arg(bias), int_arg(shift)}, name));
        if (memcmp(want, coef, sizeof want) != 0 || nz != want_nz) {
            report(name, false,
                   "levels or count differ from C (shift " + std::to_string(shift) + ", count " +
                       std::to_string(nz) + ", C " + std::to_string(want_nz) + ")");
            return;
        }
    }
}

// Both callables share the type F, which is why callers store their lambdas as
// std::function<void()>.
template <class F>
void bench_pair(const std::string &name, F &&c, F &&v)
{
    const double cc = cycles(c), vv = cycles(v);
    printf("%-24s C %8.1f  kernel %8.1f cycles  (%.1fx)\n", name.c_str(), cc, vv, cc / vv);
}

// c is the C table, lower the table of the level below, f this level's. An entry is checked only
// where f's pointer differs from both, so a kernel is tested at the level that first brings it and
// not again at higher levels that keep the same pointer.
void check_transforms(const quill_functions &c, const quill_functions &lower,
                      const quill_functions &f, const std::string &isa)
{
    // Static, aligned buffers for the timings: stride 64, four rows.
    alignas(16) static uint8_t a[64 * 4], b[64 * 4];
    alignas(16) static int16_t coef[16];
    alignas(16) static uint16_t scale[16];
    for (uint8_t &v : a)
        v = static_cast<uint8_t>(rng());
    for (uint8_t &v : b)
        v = static_cast<uint8_t>(rng());
    auto fresh = [](const void *fn, const void *cref, const void *prev) {
        return fn != cref && fn != prev;
    };
    if (fresh(reinterpret_cast<const void *>(f.dsp.add4x4_idct),
              reinterpret_cast<const void *>(c.dsp.add4x4_idct),
              reinterpret_cast<const void *>(lower.dsp.add4x4_idct)) &&
        wanted("add4x4_idct_" + isa)) {
        check_idct(c.dsp.add4x4_idct, f.dsp.add4x4_idct, "add4x4_idct_" + isa);
        if (bench) {
            fill_coef(coef, 2);
            std::function<void()> rc = [&] { c.dsp.add4x4_idct(a, 64, coef); };
            std::function<void()> rv = [&] { f.dsp.add4x4_idct(a, 64, coef); };
            bench_pair("add4x4_idct_" + isa, rc, rv);
        }
    }
    if (fresh(reinterpret_cast<const void *>(f.dsp.sub4x4_dct),
              reinterpret_cast<const void *>(c.dsp.sub4x4_dct),
              reinterpret_cast<const void *>(lower.dsp.sub4x4_dct)) &&
        wanted("sub4x4_dct_" + isa)) {
        check_sub_dct(c.dsp.sub4x4_dct, f.dsp.sub4x4_dct, "sub4x4_dct_" + isa);
        if (bench) {
            std::function<void()> rc = [&] { c.dsp.sub4x4_dct(coef, a, 64, b, 64); };
            std::function<void()> rv = [&] { f.dsp.sub4x4_dct(coef, a, 64, b, 64); };
            bench_pair("sub4x4_dct_" + isa, rc, rv);
        }
    }
    if (fresh(reinterpret_cast<const void *>(f.dsp.quant4x4),
              reinterpret_cast<const void *>(c.dsp.quant4x4),
              reinterpret_cast<const void *>(lower.dsp.quant4x4)) &&
        wanted("quant4x4_" + isa)) {
        check_quant(c.dsp.quant4x4, f.dsp.quant4x4, "quant4x4_" + isa);
        if (bench) {
            static uint16_t mf[16];
            static int32_t bias[16];
            int16_t levels[16];
            fill_coef(levels, 1);
            for (int k = 0; k < 16; k++) {
                mf[k] = static_cast<uint16_t>(rng() % 16384);
                // Shift 17 in the timed calls, with a bias of one third of 2^17.
                bias[k] = (1 << 17) / 3;
            }
            volatile int sink = 0;
            std::function<void()> rc = [&] {
                // quant4x4 changes coef in place, so each call first restores the same input; the
                // copy is timed too, as the printed name says.
                memcpy(coef, levels, sizeof levels);
                sink = sink + c.dsp.quant4x4(coef, mf, bias, 17);
            };
            std::function<void()> rv = [&] {
                memcpy(coef, levels, sizeof levels);
                sink = sink + f.dsp.quant4x4(coef, mf, bias, 17);
            };
            bench_pair("quant4x4_" + isa + " (+copy)", rc, rv);
        }
    }
    if (fresh(reinterpret_cast<const void *>(f.dsp.dequant4x4),
              reinterpret_cast<const void *>(c.dsp.dequant4x4),
              reinterpret_cast<const void *>(lower.dsp.dequant4x4)) &&
        wanted("dequant4x4_" + isa)) {
        check_dequant(c.dsp.dequant4x4, f.dsp.dequant4x4, "dequant4x4_" + isa);
        if (bench) {
            for (uint16_t &v : scale)
                v = static_cast<uint16_t>(10 + rng() % 16);
            int16_t levels[16];
            fill_coef(levels, 1);
            std::function<void()> rc = [&] {
                memcpy(coef, levels, sizeof levels);
                c.dsp.dequant4x4(coef, scale, 2, 1);
            };
            std::function<void()> rv = [&] {
                memcpy(coef, levels, sizeof levels);
                f.dsp.dequant4x4(coef, scale, 2, 1);
            };
            bench_pair("dequant4x4_" + isa + " (+copy)", rc, rv);
        }
    }
}

// ------------------------------------------------------------ loop filter

/* One loop-filter entry: dir 0 filters a vertical edge (p samples on the
 * left), dir 1 a horizontal one (p rows above). Luma edges are 16 samples
 * long and read 4 on each side, chroma edges 8 long and 2 on each side. */
struct DeblockEntry {
    const char *name;
    bool luma, intra;
    int dir;
};
// dir indexes the two-entry deblock arrays of the function table.
const DeblockEntry deblock_entries[] = {
    {"deblock_luma_v", true, false, 0},         {"deblock_luma_h", true, false, 1},
    {"deblock_luma_intra_v", true, true, 0},    {"deblock_luma_intra_h", true, true, 1},
    {"deblock_chroma_v", false, false, 0},      {"deblock_chroma_h", false, false, 1},
    {"deblock_chroma_intra_v", false, true, 0}, {"deblock_chroma_intra_h", false, true, 1},
};

const void *deblock_fn(const quill_dsp &d, const DeblockEntry &e)
{
    if (e.intra)
        return reinterpret_cast<const void *>(e.luma ? d.deblock_luma_intra[e.dir]
                                                     : d.deblock_chroma_intra[e.dir]);
    return reinterpret_cast<const void *>(e.luma ? d.deblock_luma[e.dir] : d.deblock_chroma[e.dir]);
}

/* The samples around one edge, as the filter sees them: line i along the
 * edge, distance d from it (d < 0 on the p side). */
struct Edge {
    uint8_t *q0;
    int step, along; /* pointer steps across and along the edge */
    // across samples on each side of the edge, length lines along it.
    int across, length;
    // Example: for a vertical edge step is 1 and along is the stride, so at(2, -1) is the sample
    // left of q0 two rows down.
    uint8_t &at(int i, int d) const { return q0[i * along + d * step]; }
};

/* Fill 0: any samples. Fill 1: one level on each side with a step near
 * alpha and noise near beta, so that every filter condition holds or
 * fails narrowly, at any level including the ends of the range where the
 * results clip. Fill 2: the same with a level, step and noise per line. */
void fill_edge(const Edge &e, int kind, int alpha, int beta)
{
    // Levels: one in eight from 0 to 11, one in eight from 244 to 255, the rest anywhere, so the
    // results clip at both ends.
    auto level = [] {
        const uint64_t r = rng() % 8;
        return static_cast<int>(r == 0 ? rng() % 12 : r == 1 ? 244 + rng() % 12 : rng() % 256);
    };
    auto pick = [&](int &base, int &jump, int &noise) {
        base = level();
        // A step from -(alpha + 3) to alpha + 3, e.g. -13 to 13 for alpha 10, so it falls on
        // either side of alpha.
        jump = static_cast<int>(rng() % static_cast<uint64_t>(2 * alpha + 7)) - (alpha + 3);
        // Noise amplitude from 0 to beta + 2.
        noise = static_cast<int>(rng() % static_cast<uint64_t>(beta + 3));
    };
    int base = 0, jump = 0, noise = 0;
    pick(base, jump, noise);
    for (int i = 0; i < e.length; i++) {
        if (kind == 2)
            pick(base, jump, noise);
        for (int d = -e.across; d < e.across; d++) {
            int v = static_cast<int>(rng() % 256);
            if (kind) {
                const int n =
                    static_cast<int>(rng() % static_cast<uint64_t>(2 * noise + 1)) - noise;
                // Only the q side, d >= 0, gets the step.
                v = std::clamp(base + (d >= 0 ? jump : 0) + n, 0, 255);
            }
            e.at(i, d) = static_cast<uint8_t>(v);
        }
    }
}

/* Every alpha, beta and tc0 the encoder can use (indexA cycles through the
 * whole table, indexB near it or anywhere, tc0 of bS 1 to 3 mixed with
 * segments left alone), on samples that reach every branch of the filters.
 * The whole buffer around the edge must equal the C result, and enough of
 * the calls must change the deepest sample the filter may change. */
void check_deblock_entry(const DeblockEntry &k, const void *ref, const void *fn,
                         const std::string &name)
{
    // The block holds the edge in its middle: 2 * across samples across it and length along it,
    // turned by dir.
    const int across = k.luma ? 4 : 2, length = k.luma ? 16 : 8;
    const int w = k.dir ? length : 2 * across, h = k.dir ? 2 * across : length;
    // How many samples on each side the filter may change: 3 for luma intra, 2 for luma, 1 for
    // chroma; the check below looks at the outermost of them.
    const int deepest = k.luma ? (k.intra ? 3 : 2) : 1;
    // gt holds tc0 in its last four bytes, so a read beyond them faults.
    Guarded gk(64 * 64), gr(64 * 64), gt(16);
    const size_t span = static_cast<size_t>(gk.end() - gk.base());
    int8_t *tc0 = reinterpret_cast<int8_t *>(gt.end() - 4);
    const int calls = 3000;
    int deep_calls = 0;
    for (int i = 0; i < calls; i++) {
        // indexA runs through every table entry in turn.
        const int index_a = i % (QUILL_QP_MAX + 1);
        // indexB is half the time within 12 of indexA, half the time anywhere.
        const int index_b = rng() % 2 ? std::clamp(index_a + static_cast<int>(rng() % 25) - 12, 0,
                                                   static_cast<int>(QUILL_QP_MAX))
                                      : static_cast<int>(rng() % (QUILL_QP_MAX + 1));
        const int alpha = quill_deblock_alpha[index_a], beta = quill_deblock_beta[index_b];
        // Every fifth call gives all four segments the same bS, the other calls one bS per
        // segment.
        const int same_bs = i % 5 == 0 ? static_cast<int>(rng() % 4) : -1;
        for (int s = 0; s < 4; s++) {
            const int bs = same_bs >= 0 ? same_bs : static_cast<int>(rng() % 4);
            // bS 0 marks a segment left alone and is passed as tc0 -1; bS 1 to 3 pick the table
            // column.
            tc0[s] = static_cast<int8_t>(bs ? quill_deblock_tc0[index_a][bs - 1] : -1);
        }
        // Kept to check that the kernel leaves tc0 unchanged.
        const int8_t tc_before[4] = {tc0[0], tc0[1], tc0[2], tc0[3]};
        const int stride = random_stride(w);
        const Block b = place(gk, w, h, stride);
        // The whole buffer gets a pattern, so a write anywhere outside the edge shows in the
        // comparison.
        for (size_t j = 0; j < span; j++)
            gk.base()[j] = static_cast<uint8_t>(j * 7 + 3);
        // q0 lies across samples past the block's start: across columns in for a vertical edge,
        // across rows down for a horizontal one.
        Edge e{b.p + (k.dir ? across * stride : across), k.dir ? stride : 1, k.dir ? 1 : stride,
               across, length};
        const int kind = i % 3;
        fill_edge(e, kind, alpha, beta);
        // The reference gets a copy of the same buffer and works at the same offset in it.
        memcpy(gr.base(), gk.base(), span);
        Edge r = e;
        r.q0 = gr.base() + (e.q0 - gk.base());
        if (k.intra)
            reinterpret_cast<quill_deblock_intra_fn>(const_cast<void *>(ref))(r.q0, stride, alpha,
                                                                              beta);
        else
            reinterpret_cast<quill_deblock_fn>(const_cast<void *>(ref))(r.q0, stride, alpha, beta,
                                                                        tc0);
        // Compares the reference's output with e, which still holds the unfiltered input because
        // the kernel has not run yet; this order is what lets deep count the calls that reached
        // the outermost samples.
        bool deep = false;
        for (int l = 0; l < length; l++)
            deep = deep || r.at(l, -deepest) != e.at(l, -deepest) ||
                   r.at(l, deepest - 1) != e.at(l, deepest - 1);
        deep_calls += deep;
        std::vector<intptr_t> args = {ptr_arg(e.q0), int_arg(stride), int_arg(alpha),
                                      int_arg(beta)};
        if (!k.intra)
            args.push_back(ptr_arg(tc0));
        checked(fn, args, name);
        // The whole buffer and tc0 must both match.
        if (memcmp(gk.base(), gr.base(), span) != 0 || memcmp(tc0, tc_before, 4) != 0) {
            std::string where = "samples differ from C";
            // Reports the first differing byte as an offset from q0.
            for (size_t j = 0; j < span; j++)
                if (gk.base()[j] != gr.base()[j]) {
                    const ptrdiff_t off = static_cast<ptrdiff_t>(j) - (e.q0 - gk.base());
                    where += " at offset " + std::to_string(off) + " from q0 (" +
                             std::to_string(gk.base()[j]) + ", C " + std::to_string(gr.base()[j]) +
                             ")";
                    break;
                }
            where += ": indexA " + std::to_string(index_a) + " indexB " + std::to_string(index_b);
            if (!k.intra)
                for (int s = 0; s < 4; s++)
                    where += (s ? " " : " tc0 ") + std::to_string(tc_before[s]);
            report(name, false,
                   where + " stride " + std::to_string(stride) + " fill " + std::to_string(kind));
            return;
        }
    }
    // At least a tenth of the calls, 300 of 3000, must change the outermost samples, or the inputs
    // did not reach the strongest filtering.
    if (deep_calls < calls / 10)
        report(name, false,
               "the inputs changed the samples at distance " + std::to_string(deepest) +
                   " in only " + std::to_string(deep_calls) + " of " + std::to_string(calls) +
                   " calls");
}

/* Calls on 32 different edges in turn, so that the branches of the C
 * reference see varied samples; the edges are filtered again and again in
 * place, which keeps them filtered. */
void bench_deblock_entry(const DeblockEntry &k, const void *ref, const void *fn,
                         const std::string &name)
{
    // 32 edges of 24 rows each at stride 32; each edge sits at row 8, column 8, which leaves room
    // for four samples on every side in either direction.
    const int edges = 32, stride = 32, size = 24 * stride;
    alignas(64) static uint8_t buf[edges * size];
    const int index = 36; /* a QP where most edges are filtered */
    const int alpha = quill_deblock_alpha[index], beta = quill_deblock_beta[index];
    // The four segments get bS 2, 1, none and 3.
    const int8_t tc0[4] = {static_cast<int8_t>(quill_deblock_tc0[index][1]),
                           static_cast<int8_t>(quill_deblock_tc0[index][0]), -1,
                           static_cast<int8_t>(quill_deblock_tc0[index][2])};
    // Each timing starts from the same unfiltered edges.
    std::vector<uint8_t> start(sizeof buf);
    for (int i = 0; i < edges; i++) {
        const Edge e{start.data() + i * size + 8 * stride + 8, k.dir ? stride : 1,
                     k.dir ? 1 : stride, k.luma ? 4 : 2, k.luma ? 16 : 8};
        fill_edge(e, 1, alpha, beta);
    }
    auto time = [&](const void *f) {
        memcpy(buf, start.data(), sizeof buf);
        int i = 0;
        return cycles([&] {
            // Edges are taken in turn, one per call.
            uint8_t *pix = buf + (i++ % edges) * size + 8 * stride + 8;
            if (k.intra)
                reinterpret_cast<quill_deblock_intra_fn>(const_cast<void *>(f))(pix, stride, alpha,
                                                                                beta);
            else
                reinterpret_cast<quill_deblock_fn>(const_cast<void *>(f))(pix, stride, alpha, beta,
                                                                          tc0);
        });
    };
    const double c = time(ref), v = time(fn);
    printf("%-24s C %8.1f  kernel %8.1f cycles  (%.1fx)\n", name.c_str(), c, v, c / v);
}

void check_deblock(const quill_functions &c, const quill_functions &lower, const quill_functions &f,
                   const std::string &isa)
{
    for (const DeblockEntry &k : deblock_entries) {
        const std::string name = std::string(k.name) + "_" + isa;
        const void *fn = deblock_fn(f.dsp, k), *ref = deblock_fn(c.dsp, k);
        // Skips entries that are C's or the level below's, and names the filter leaves out.
        if (fn == ref || fn == deblock_fn(lower.dsp, k) || !wanted(name))
            continue;
        check_deblock_entry(k, ref, fn, name);
        if (bench)
            bench_deblock_entry(k, ref, fn, name);
    }
}

// ------------------------------------------------------------ motion compensation

using avg_fn = void (*)(uint8_t *, int, const uint8_t *, int, const uint8_t *, int, int, int);

/* Every width from 1 to 20 with the partition widths, random heights and
 * strides (some negative), the destination and both sources against guard
 * pages; the samples around the destination block must stay as they were. */
void check_pixel_avg(avg_fn ref, avg_fn fn, const std::string &name)
{
    // Four guarded buffers: two sources, the kernel's destination and the reference's, the two
    // destinations at the same place and stride.
    Guarded ga(64 * 64), gb(64 * 64), gd(64 * 64), gr(64 * 64);
    for (int i = 0; i < 600; i++) {
        // Widths 1 to 20 for the first 400 calls, then 4, 8 and 16.
        const int w = i < 400 ? 1 + i % 20 : 4 << (i % 3);
        const int h = 1 + static_cast<int>(rng() % 16);
        const Fill kind = static_cast<Fill>(i % 4);
        const Block a = place(ga, w, h, random_stride(w));
        const Block b = place(gb, w, h, random_stride(w));
        const int ds = random_stride(w);
        const Block d = place(gd, w, h, ds), r = place(gr, w, h, ds);
        fill_block(a.p, a.stride, w, h, kind, nullptr, 0);
        fill_block(b.p, b.stride, w, h, kind, a.p, a.stride);
        /* Same garbage around both destinations. */
        const size_t span = static_cast<size_t>(64 * 64);
        // Both destination buffers get the same pattern before the calls.
        for (size_t k = 0; k < span; k++)
            gd.base()[k] = gr.base()[k] = static_cast<uint8_t>(k * 7 + 3);
        ref(r.p, ds, a.p, a.stride, b.p, b.stride, w, h);
        checked(reinterpret_cast<const void *>(fn),
                {ptr_arg(d.p), int_arg(ds), ptr_arg(a.p), int_arg(a.stride), ptr_arg(b.p),
                 int_arg(b.stride), int_arg(w), int_arg(h)},
                name);
        // The whole buffers are compared: the block and the garbage around it.
        if (memcmp(gd.base(), gr.base(), span)) {
            report(name, false,
                   "differs from C at " + std::to_string(w) + "x" + std::to_string(h) +
                       " (strides " + std::to_string(ds) + ", " + std::to_string(a.stride) + ", " +
                       std::to_string(b.stride) + ")");
            return;
        }
    }
}

void check_mc(const quill_functions &c, const quill_functions &lower, const quill_functions &f,
              const std::string &isa)
{
    const std::string name = "pixel_avg_" + isa;
    if (f.dsp.pixel_avg == c.dsp.pixel_avg || f.dsp.pixel_avg == lower.dsp.pixel_avg ||
        !wanted(name))
        return;
    check_pixel_avg(c.dsp.pixel_avg, f.dsp.pixel_avg, name);
    if (bench)
        for (int w : {4, 8, 16}) {
            alignas(64) static uint8_t a[64 * 16], b[64 * 16], d[64 * 16];
            fill_block(a, 64, w, 16, Fill::random, nullptr, 0);
            fill_block(b, 64, w, 16, Fill::random, nullptr, 0);
            const std::function<void()> rc = [&] { c.dsp.pixel_avg(d, 64, a, 64, b, 64, w, w); };
            const std::function<void()> rv = [&] { f.dsp.pixel_avg(d, 64, a, 64, b, 64, w, w); };
            bench_pair(name + " " + std::to_string(w) + "x" + std::to_string(w), rc, rv);
        }
}

// ------------------------------------------------------------ half-sample planes, copies, chroma

/* Destinations of the reference and of the kernel: the same garbage
 * around the block in both, compared whole after the calls. */
struct DstPair {
    // want receives the reference's output, got the kernel's.
    Guarded want, got;
    explicit DstPair(size_t bytes) : want(bytes), got(bytes) {}
    size_t size() const { return static_cast<size_t>(want.end() - want.base()); }
    // The pattern changes with each case, so output left from an earlier case cannot pass as this
    // one's.
    void scramble(uint8_t seed)
    {
        for (size_t k = 0; k < size(); k++)
            want.base()[k] = got.base()[k] = static_cast<uint8_t>(k * 7 + seed);
    }
    bool same() const { return memcmp(want.base(), got.base(), size()) == 0; }
    /* The block in the kernel's buffer at the reference's position. */
    uint8_t *got_of(const uint8_t *in_want) const { return got.base() + (in_want - want.base()); }
};

/* Source of the six-tap filter: random bytes, random 0 / 255, or columns
 * of a vertical period of three (255 255 0) each inverted or not at
 * random, which drives the unrounded sums to both ends of their range
 * in every combination along a row. */
void fill_hpel_source(uint8_t *p, int stride, int w, int h, int kind)
{
    // One random inversion per column.
    std::vector<uint8_t> invert(static_cast<size_t>(w));
    for (uint8_t &v : invert)
        v = rng() & 1 ? 255 : 0;
    // A random phase, so the 255 255 0 pattern starts at any row.
    const int phase = static_cast<int>(rng() % 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            uint8_t v = static_cast<uint8_t>(rng());
            if (kind == 1)
                v = rng() & 1 ? 255 : 0;
            else if (kind == 2)
                v = static_cast<uint8_t>(((y + phase) % 3 ? 255 : 0) ^
                                         invert[static_cast<size_t>(x)]);
            p[static_cast<ptrdiff_t>(y) * stride + x] = v;
        }
}

using hpel_fn = void (*)(uint8_t *, uint8_t *, uint8_t *, int, const uint8_t *, int, int, int,
                         int16_t *);

/* Every width from 1 to 40 (one side and the other of each vector
 * width), the widths of the planes of pictures 1 to 3 macroblocks wide
 * and 720 / 768 samples wide (16 mbw + 58, as the reference builds them)
 * with odd neighbours, heights from 1 up, odd ones included; strides
 * random (some negative). The source ends where its last read sample
 * does, tmp after the values the function table allows, each plane after
 * its block; the samples around the planes' blocks must stay as they were. */
void check_hpel(hpel_fn ref, hpel_fn fn, const std::string &name)
{
    struct Case {
        int w, h;
    };
    std::vector<Case> cases;
    // Widths 1 to 40, each with a height from 1 to 6.
    for (int w = 1; w <= 40; w++)
        cases.push_back({w, 1 + static_cast<int>(rng() % 6)});
    // 74, 90 and 106 are 16 * mbw + 58 for 1 to 3 macroblocks and 826 is 768 + 58; the others are
    // odd neighbours. Each width is tried at five heights.
    for (int w : {74, 75, 90, 106, 107, 777, 826, 827})
        for (int h : {1, 2, 7, 16, 39})
            cases.push_back({w, h});
    // 150 random sizes up to 120 x 12.
    for (int i = 0; i < 150; i++)
        cases.push_back({1 + static_cast<int>(rng() % 120), 1 + static_cast<int>(rng() % 12)});
    const size_t bytes = 64 * 1024;
    Guarded gs(bytes), gt(4096);
    DstPair dh(bytes), dv(bytes), dc(bytes);
    std::vector<int16_t> tmp_ref(4096);
    for (size_t i = 0; i < cases.size(); i++) {
        const int w = cases[i].w, h = cases[i].h, kind = static_cast<int>(i % 3);
        // The source stride covers the w + 5 columns the source block spans.
        int ss = w + 5 + static_cast<int>(rng() % 40);
        if (rng() % 8 == 0)
            ss = -ss;
        /* The source block: rows -2 .. h + 2, columns -2 .. w + 2. */
        const Block sb = place(gs, w + 5, h + 5, ss);
        // src points two rows and two columns into the source block, so the samples read before
        // each position lie inside it.
        uint8_t *src = sb.p + 2 * static_cast<ptrdiff_t>(ss) + 2;
        fill_hpel_source(sb.p, ss, w + 5, h + 5, kind);
        const int ds = random_stride(w);
        // Different garbage for each plane and each case.
        const uint8_t seed = static_cast<uint8_t>(i);
        dh.scramble(seed);
        dv.scramble(seed + 1);
        dc.scramble(seed + 2);
        const Block bh = place(dh.want, w, h, ds), bv = place(dv.want, w, h, ds),
                    bc = place(dc.want, w, h, ds);
        // The kernel's scratch ends at a guard page after w + 8 values; the reference gets its own
        // large buffer.
        int16_t *tmp = at_guard<int16_t>(gt, static_cast<size_t>(w) + 8);
        ref(bh.p, bv.p, bc.p, ds, src, ss, w, h, tmp_ref.data());
        checked(reinterpret_cast<const void *>(fn),
                {ptr_arg(dh.got_of(bh.p)), ptr_arg(dv.got_of(bv.p)), ptr_arg(dc.got_of(bc.p)),
                 int_arg(ds), ptr_arg(src), int_arg(ss), int_arg(w), int_arg(h), ptr_arg(tmp)},
                name);
        // Names the first plane that differs.
        const char *bad = !dh.same() ? "h" : !dv.same() ? "v" : !dc.same() ? "c" : nullptr;
        if (bad) {
            report(name, false,
                   std::string("plane ") + bad + " differs from C at " + std::to_string(w) + "x" +
                       std::to_string(h) + " (strides " + std::to_string(ds) + ", " +
                       std::to_string(ss) + ", fill " + std::to_string(kind) + ")");
            return;
        }
    }
}

using copy_fn = void (*)(uint8_t *, int, const uint8_t *, int, int, int);

/* Widths 1 to 20 and the partition widths, random heights and strides,
 * both blocks against guard pages. */
void check_copy_block(copy_fn ref, copy_fn fn, const std::string &name)
{
    Guarded gs(64 * 64);
    DstPair d(64 * 64);
    for (int i = 0; i < 600; i++) {
        // The same widths as check_pixel_avg: 1 to 20, then 4, 8 and 16.
        const int w = i < 400 ? 1 + i % 20 : 4 << (i % 3);
        const int h = 1 + static_cast<int>(rng() % 16);
        const Block s = place(gs, w, h, random_stride(w));
        fill_block(s.p, s.stride, w, h, Fill::random, nullptr, 0);
        const int ds = random_stride(w);
        d.scramble(static_cast<uint8_t>(i));
        const Block b = place(d.want, w, h, ds);
        ref(b.p, ds, s.p, s.stride, w, h);
        checked(reinterpret_cast<const void *>(fn),
                {ptr_arg(d.got_of(b.p)), int_arg(ds), ptr_arg(s.p), int_arg(s.stride), int_arg(w),
                 int_arg(h)},
                name);
        if (!d.same()) {
            report(name, false,
                   "differs from C at " + std::to_string(w) + "x" + std::to_string(h) +
                       " (strides " + std::to_string(ds) + ", " + std::to_string(s.stride) + ")");
            return;
        }
    }
}

using chroma_fn = void (*)(uint8_t *, int, const uint8_t *, int, int, int, int, int);

/* Every chroma block size of the partitions and every eighth-sample
 * offset, three fills each, then other widths and heights up to 12; the
 * (w + 1) x (h + 1) source ends at a guard page. */
void check_mc_chroma(chroma_fn ref, chroma_fn fn, const std::string &name)
{
    struct Case {
        int w, h, dx, dy;
    };
    std::vector<Case> cases;
    const Size chroma_blocks[] = {{"8x8", 8, 8}, {"8x4", 8, 4}, {"4x8", 4, 8}, {"4x4", 4, 4},
                                  {"4x2", 4, 2}, {"2x4", 2, 4}, {"2x2", 2, 2}};
    // Seven block sizes, each offset dx, dy from 0 to 7, three fills each: 1344 cases.
    for (const Size &b : chroma_blocks)
        for (int d = 0; d < 64; d++)
            for (int k = 0; k < 3; k++)
                cases.push_back({b.w, b.h, d % 8, d / 8});
    // 300 more with sizes up to 12 x 12 and random offsets.
    for (int i = 0; i < 300; i++)
        cases.push_back({1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 12),
                         static_cast<int>(rng() % 8), static_cast<int>(rng() % 8)});
    Guarded gs(64 * 64);
    DstPair d(64 * 64);
    for (size_t i = 0; i < cases.size(); i++) {
        const Case &k = cases[i];
        const Block s = place(gs, k.w + 1, k.h + 1, random_stride(k.w + 1));
        // i % 3 selects fills 0, 1 and 3, the checker taking the place of extremes.
        fill_block(s.p, s.stride, k.w + 1, k.h + 1, static_cast<Fill>(i % 3 == 2 ? 3 : i % 3),
                   nullptr, 0);
        const int ds = random_stride(k.w);
        d.scramble(static_cast<uint8_t>(i));
        const Block b = place(d.want, k.w, k.h, ds);
        ref(b.p, ds, s.p, s.stride, k.dx, k.dy, k.w, k.h);
        checked(reinterpret_cast<const void *>(fn),
                {ptr_arg(d.got_of(b.p)), int_arg(ds), ptr_arg(s.p), int_arg(s.stride),
                 int_arg(k.dx), int_arg(k.dy), int_arg(k.w), int_arg(k.h)},
                name);
        if (!d.same()) {
            report(name, false,
                   "differs from C at " + std::to_string(k.w) + "x" + std::to_string(k.h) +
                       " offset " + std::to_string(k.dx) + "," + std::to_string(k.dy) +
                       " (strides " + std::to_string(ds) + ", " + std::to_string(s.stride) + ")");
            return;
        }
    }
}

void check_mc_kernels(const quill_functions &c, const quill_functions &lower,
                      const quill_functions &f, const std::string &isa)
{
    auto fresh = [](const void *fn, const void *cref, const void *prev) {
        return fn != cref && fn != prev;
    };
    // Static buffers for the timings: the source 48 rows of 1024, out three 16-row planes.
    static std::vector<uint8_t> src(1024 * 48), out(3 * 1024 * 16);
    static std::vector<int16_t> tmp(1024);
    for (uint8_t &v : src)
        v = static_cast<uint8_t>(rng());
    const std::string nh = "hpel_filter_" + isa;
    if (fresh(reinterpret_cast<const void *>(f.dsp.hpel_filter),
              reinterpret_cast<const void *>(c.dsp.hpel_filter),
              reinterpret_cast<const void *>(lower.dsp.hpel_filter)) &&
        wanted(nh)) {
        check_hpel(c.dsp.hpel_filter, f.dsp.hpel_filter, nh);
        if (bench) {
            /* Eight rows of the planes of a 768-sample-wide picture. */
            const int w = 768 + 58, s = 1024;
            // Three rows and columns into the source, so reads before the block stay inside the
            // buffer.
            const uint8_t *at = src.data() + 3 * s + 3;
            uint8_t *o = out.data();
            const std::function<void()> rc = [&] {
                // Planes start at rows 0, 16 and 32 of out, eight rows each.
                c.dsp.hpel_filter(o, o + 16 * s, o + 32 * s, s, at, s, w, 8, tmp.data());
            };
            const std::function<void()> rv = [&] {
                f.dsp.hpel_filter(o, o + 16 * s, o + 32 * s, s, at, s, w, 8, tmp.data());
            };
            bench_pair(nh + " 826x8", rc, rv);
        }
    }
    const std::string nc = "copy_block_" + isa;
    if (fresh(reinterpret_cast<const void *>(f.dsp.copy_block),
              reinterpret_cast<const void *>(c.dsp.copy_block),
              reinterpret_cast<const void *>(lower.dsp.copy_block)) &&
        wanted(nc)) {
        check_copy_block(c.dsp.copy_block, f.dsp.copy_block, nc);
        if (bench)
            for (int w : {4, 8, 16}) {
                const std::function<void()> rc = [&] {
                    c.dsp.copy_block(out.data(), 64, src.data(), 64, w, w);
                };
                const std::function<void()> rv = [&] {
                    f.dsp.copy_block(out.data(), 64, src.data(), 64, w, w);
                };
                bench_pair(nc + " " + std::to_string(w) + "x" + std::to_string(w), rc, rv);
            }
    }
    const std::string nm = "mc_chroma_" + isa;
    if (fresh(reinterpret_cast<const void *>(f.dsp.mc_chroma),
              reinterpret_cast<const void *>(c.dsp.mc_chroma),
              reinterpret_cast<const void *>(lower.dsp.mc_chroma)) &&
        wanted(nm)) {
        check_mc_chroma(c.dsp.mc_chroma, f.dsp.mc_chroma, nm);
        if (bench)
            for (int w : {2, 4, 8}) {
                const std::function<void()> rc = [&] {
                    c.dsp.mc_chroma(out.data(), 64, src.data(), 64, 3, 5, w, w);
                };
                const std::function<void()> rv = [&] {
                    f.dsp.mc_chroma(out.data(), 64, src.data(), 64, 3, 5, w, w);
                };
                bench_pair(nm + " " + std::to_string(w) + "x" + std::to_string(w), rc, rv);
            }
    }
}

// ------------------------------------------------------------ the table

void check_level(int level, const quill_functions &c, const quill_functions &lower,
                 const quill_functions &f)
{
    // Runs every check of one level; an entry counts as new only when it differs from C and from
    // the level below.
    const std::string isa = f.name;
    auto is_new = [](const void *fn, const void *cref, const void *prev) {
        return fn != cref && fn != prev;
    };
    // Pointers to the three-entry arrays, indexed like sizes.
    struct Cmp {
        const char *what;
        quill_cmp_fn const *c, *lower, *f;
    };
    const Cmp cmps[] = {{"sad", c.dsp.sad, lower.dsp.sad, f.dsp.sad},
                        {"satd", c.dsp.satd, lower.dsp.satd, f.dsp.satd},
                        {"ssd", c.dsp.ssd, lower.dsp.ssd, f.dsp.ssd}};
    for (const Cmp &k : cmps)
        for (int s = 0; s < 3; s++) {
            const std::string name = std::string(k.what) + "_" + sizes[s].name + "_" + isa;
            if (!is_new(reinterpret_cast<const void *>(k.f[s]),
                        reinterpret_cast<const void *>(k.c[s]),
                        reinterpret_cast<const void *>(k.lower[s])) ||
                !wanted(name))
                continue;
            check_cmp(k.what, k.c[s], k.f[s], name, sizes[s]);
            if (bench)
                bench_cmp(k.c[s], k.f[s], name, sizes[s]);
        }
    /* The block comparisons of motion search, every partition shape. */
    const Size blks[QUILL_BLK_COUNT] = {{"16x16", 16, 16}, {"16x8", 16, 8}, {"8x16", 8, 16},
                                        {"8x8", 8, 8},     {"8x4", 8, 4},   {"4x8", 4, 8},
                                        {"4x4", 4, 4}};
    const Cmp blk_cmps[] = {{"sad_blk", c.dsp.sad_blk, lower.dsp.sad_blk, f.dsp.sad_blk},
                            {"satd_blk", c.dsp.satd_blk, lower.dsp.satd_blk, f.dsp.satd_blk}};
    for (const Cmp &k : blk_cmps)
        for (int s = 0; s < QUILL_BLK_COUNT; s++) {
            const std::string name = std::string(k.what) + "_" + blks[s].name + "_" + isa;
            if (!is_new(reinterpret_cast<const void *>(k.f[s]),
                        reinterpret_cast<const void *>(k.c[s]),
                        reinterpret_cast<const void *>(k.lower[s])) ||
                !wanted(name))
                continue;
            check_cmp(k.what, k.c[s], k.f[s], name, blks[s]);
            if (bench)
                bench_cmp(k.c[s], k.f[s], name, blks[s]);
        }
    // sad_x3 and sad_x4 for each of the three sizes.
    for (int s = 0; s < 3; s++) {
        const std::string n3 = std::string("sad_x3_") + sizes[s].name + "_" + isa;
        const void *f3 = reinterpret_cast<const void *>(f.dsp.sad_x3[s]);
        const void *c3 = reinterpret_cast<const void *>(c.dsp.sad_x3[s]);
        if (is_new(f3, c3, reinterpret_cast<const void *>(lower.dsp.sad_x3[s])) && wanted(n3)) {
            check_sad_xn<3>(c3, f3, n3, sizes[s]);
            if (bench)
                bench_sad_xn<3>(c3, f3, n3);
        }
        const std::string n4 = std::string("sad_x4_") + sizes[s].name + "_" + isa;
        const void *f4 = reinterpret_cast<const void *>(f.dsp.sad_x4[s]);
        const void *c4 = reinterpret_cast<const void *>(c.dsp.sad_x4[s]);
        if (is_new(f4, c4, reinterpret_cast<const void *>(lower.dsp.sad_x4[s])) && wanted(n4)) {
            check_sad_xn<4>(c4, f4, n4, sizes[s]);
            if (bench)
                bench_sad_xn<4>(c4, f4, n4);
        }
    }
    check_mc_kernels(c, lower, f, isa);
    check_transforms(c, lower, f, isa);
    check_deblock(c, lower, f, isa);
    check_mc(c, lower, f, isa);
    const std::string en = "nal_escape_" + isa;
    // nal_escape sits outside dsp, so its pointers are compared here directly.
    if (f.nal_escape != c.nal_escape && f.nal_escape != lower.nal_escape && wanted(en)) {
        check_escape(level, f.nal_escape, en);
        quill_functions_finish(&f);
        if (bench) {
            bench_escape(c.nal_escape, f.nal_escape, en);
            quill_functions_finish(&f);
        }
    }
}

}  // namespace

int main(int argc, char **argv)
{
    // A fresh seed per run, from random_device mixed with the time.
    uint64_t seed = std::random_device{}() ^ (static_cast<uint64_t>(time(nullptr)) << 20);
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--seed") && i + 1 < argc) {
            char *e;
            // Base 0 accepts decimal, hex with 0x or octal with a leading 0; trailing characters
            // are rejected.
            seed = strtoull(argv[++i], &e, 0);
            if (*e) {
                fprintf(stderr, "quill_checkasm: bad seed '%s'\n", argv[i]);
                return 2;
            }
        } else if (!strcmp(argv[i], "--bench")) {
            bench = true;
        } else if (!strcmp(argv[i], "--filter") && i + 1 < argc) {
            filter = argv[++i];
        } else {
            fprintf(stderr, "usage: quill_checkasm [--seed N] [--bench] [--filter TEXT]\n");
            return 2;
        }
    }
    printf("quill_checkasm: seed %llu, processor level %s\n", static_cast<unsigned long long>(seed),
           quill_functions_for(quill_kernel_best()).name);
    // Flushed before any kernel runs, so the seed is on record even if a kernel crashes the
    // process on a guard page.
    fflush(stdout);
    rng.seed(seed);
    // Without a working trampoline the register checks would pass anything, so nothing else runs.
    if (!trampoline_catches_faults())
        return 1;
    const quill_functions c = quill_functions_for(QUILL_KERNEL_C);
    // lower starts as the C table, so MMX2 entries equal to C are skipped.
    quill_functions lower = c;
    int checked_levels = 0;
    // Every level from MMX2 up to the best the processor supports, each against C and the level
    // checked before it.
    for (int level = QUILL_KERNEL_MMX2; level <= quill_kernel_best(); level++) {
        const quill_functions f = quill_functions_for(static_cast<quill_kernel_level>(level));
        check_level(level, c, lower, f);
        lower = f;
        checked_levels++;
    }
    if (failures) {
        printf("quill_checkasm: %d failure(s); repeat with --seed %llu\n", failures,
               static_cast<unsigned long long>(seed));
        return 1;
    }
    printf("quill_checkasm: all kernels of %d level(s) agree with C\n", checked_levels);
    return 0;
}
