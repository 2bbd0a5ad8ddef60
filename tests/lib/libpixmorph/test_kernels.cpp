// The SSE2 and AVX2 row kernels give the C kernels' bytes, for every row
// width up to a few blocks, with the rows placed against guard pages so
// that any read or write past a row faults.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <vector>

#include "colour.h"
#include "pixel-kernels.h"
#include "pixmorph.h"

namespace {

// A buffer whose usable bytes end right at an inaccessible page.
class Guarded {
public:
    // Rounds the request up to whole pages and maps one page more, whose access is then removed;
    // with a 4096-byte page, 160 bytes give 4096 usable bytes and an 8192-byte mapping, the guard
    // starting at base + 4096.
    explicit Guarded(size_t bytes)
    {
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        usable = (bytes + page - 1) / page * page;
        size = usable + page;
        void *p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        EXPECT_NE(p, MAP_FAILED);
        base = static_cast<uint8_t *>(p);
        EXPECT_EQ(mprotect(base + usable, page, PROT_NONE), 0);
    }
    // Unmaps the usable pages and the guard page together.
    ~Guarded() { munmap(base, size); }
    // Copying is deleted because each copy's destructor would unmap the same mapping again.
    Guarded(const Guarded &) = delete;
    Guarded &operator=(const Guarded &) = delete;
    // n bytes ending at the guard page.
    uint8_t *tail(size_t n) const { return base + usable - n; }

private:
    // usable is the page-rounded size before the guard; size includes the guard page and is what
    // munmap releases.
    uint8_t *base = nullptr;
    size_t usable = 0, size = 0;
};

// Collects the kernel sets from SSE2 up to the best level reported for this processor; the list is
// empty when the best level is below SSE2, which the tests use to skip.
std::vector<pixmorph_kernels> simd_levels()
{
    std::vector<pixmorph_kernels> out;
    for (int l = PIXMORPH_KERNEL_SSE2; l <= pixmorph_kernel_best(); l++)
        out.push_back(pixmorph_kernels_for(static_cast<pixmorph_kernel_level>(l)));
    return out;
}

// Deterministic for a given seed, so a failure at one width gives the same bytes on every run.
std::vector<uint8_t> noise(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto &b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

const int max_width = 160;

TEST(Kernels, YuvToRgbMatchesC)
{
    // Without SIMD kernels there is nothing to compare against the C kernels.
    if (simd_levels().empty())
        GTEST_SKIP() << "no SIMD kernels on this processor";
    // The destination holds three bytes a pixel; each buffer is sized for the widest row and
    // reused for narrower ones through tail().
    Guarded gy(max_width), gu(max_width), gv(max_width), gd(3 * max_width);
    const pixmorph_yuv_coefs settings[] = {
        pixmorph_yuv_coefs_for(PIXMORPH_COLORSPACE_BT601, PIXMORPH_RANGE_LIMITED),
        pixmorph_yuv_coefs_for(PIXMORPH_COLORSPACE_BT709, PIXMORPH_RANGE_FULL)};
    for (const pixmorph_kernels &k : simd_levels())
        for (const pixmorph_yuv_coefs &co : settings)
            for (int w = 2; w <= max_width; w += 2)
                for (int bgr = 0; bgr < 2; bgr++) {
                    SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(w));
                    // Seeds come from the width, so each width gets different data; the offset of
                    // 1000 keeps the chroma bytes from repeating the luma bytes.
                    const auto y = noise(static_cast<size_t>(w), static_cast<unsigned>(w));
                    const auto c = noise(static_cast<size_t>(w), static_cast<unsigned>(w + 1000));
                    // Each row has w / 2 chroma samples, and every input sits against its guard
                    // page, so a read of even one byte past its end faults.
                    uint8_t *py = gy.tail(w), *pu = gu.tail(w / 2), *pv = gv.tail(w / 2);
                    std::memcpy(py, y.data(), y.size());
                    // The first half of the chroma noise fills U and the second half fills V.
                    std::memcpy(pu, c.data(), w / 2);
                    std::memcpy(pv, c.data() + w / 2, w / 2);
                    std::vector<uint8_t> want(3 * static_cast<size_t>(w));
                    // The C result goes to an ordinary vector; the SIMD result is written against
                    // the guard page, so a write past 3 * w bytes faults.
                    pixmorph_yuv2rgb_c(py, pu, pv, want.data(), w, &co, bgr);
                    uint8_t *d = gd.tail(3 * static_cast<size_t>(w));
                    k.yuv2rgb(py, pu, pv, d, w, &co, bgr);
                    ASSERT_EQ(std::memcmp(d, want.data(), want.size()), 0);
                }
}

TEST(Kernels, Packed422MatchesC)
{
    if (simd_levels().empty())
        GTEST_SKIP() << "no SIMD kernels on this processor";
    Guarded s0(2 * max_width), s1(2 * max_width), y0(max_width), y1(max_width), c0(max_width / 2),
        c1(max_width / 2);
    for (const pixmorph_kernels &k : simd_levels())
        for (int w = 2; w <= max_width; w += 2)
            for (int luma_first = 0; luma_first < 2; luma_first++) {
                SCOPED_TRACE(std::string(k.name) + " width " + std::to_string(w));
                // Here h is the number of chroma samples in a row, half the width, not a picture
                // height.
                const size_t n = static_cast<size_t>(w), h = n / 2;
                const auto a = noise(2 * n, static_cast<unsigned>(w)),
                           b = noise(2 * n, static_cast<unsigned>(w + 7));
                uint8_t *pa = s0.tail(2 * n), *pb = s1.tail(2 * n);
                std::memcpy(pa, a.data(), 2 * n);
                std::memcpy(pb, b.data(), 2 * n);
                std::vector<uint8_t> wy0(n), wy1(n), wc0(h), wc1(h);
                // Only the first packed row is unpacked; the C outputs become the reference for
                // the SIMD outputs.
                pixmorph_unpack422_c(pa, wy0.data(), wc0.data(), wc1.data(), w, luma_first);
                k.unpack422(pa, y0.tail(n), c0.tail(h), c1.tail(h), w, luma_first);
                ASSERT_EQ(std::memcmp(y0.tail(n), wy0.data(), n), 0);
                ASSERT_EQ(std::memcmp(c0.tail(h), wc0.data(), h), 0);
                ASSERT_EQ(std::memcmp(c1.tail(h), wc1.data(), h), 0);
                // Two packed rows give two luma rows and one pair of chroma rows; this reuses the
                // guarded buffers and overwrites the C results above, so each comparison below is
                // against this call's output.
                pixmorph_pack420_c(pa, pb, wy0.data(), wy1.data(), wc0.data(), wc1.data(), w,
                                   luma_first);
                k.pack420(pa, pb, y0.tail(n), y1.tail(n), c0.tail(h), c1.tail(h), w, luma_first);
                ASSERT_EQ(std::memcmp(y0.tail(n), wy0.data(), n), 0);
                ASSERT_EQ(std::memcmp(y1.tail(n), wy1.data(), n), 0);
                ASSERT_EQ(std::memcmp(c0.tail(h), wc0.data(), h), 0);
                ASSERT_EQ(std::memcmp(c1.tail(h), wc1.data(), h), 0);
            }
}

TEST(Kernels, ChromaRowsMatchC)
{
    if (simd_levels().empty())
        GTEST_SKIP() << "no SIMD kernels on this processor";
    Guarded ga(max_width), gb(max_width), go(max_width), gs(2 * max_width), g1(max_width),
        g2(max_width);
    for (const pixmorph_kernels &k : simd_levels())
        for (int n = 1; n <= max_width; n++) {
            SCOPED_TRACE(std::string(k.name) + " n " + std::to_string(n));
            const size_t m = static_cast<size_t>(n);
            const auto a = noise(m, static_cast<unsigned>(n)),
                       b = noise(m, static_cast<unsigned>(n + 9));
            const auto pairs = noise(2 * m, static_cast<unsigned>(n + 99));
            std::memcpy(ga.tail(m), a.data(), m);
            std::memcpy(gb.tail(m), b.data(), m);
            std::memcpy(gs.tail(2 * m), pairs.data(), 2 * m);
            std::vector<uint8_t> want(m + 1), w1(m + 1), w2(m + 1);
            pixmorph_vfilter_c(ga.tail(m), gb.tail(m), want.data(), n);
            k.vfilter(ga.tail(m), gb.tail(m), go.tail(m), n);
            ASSERT_EQ(std::memcmp(go.tail(m), want.data(), m), 0);
            // Splits 2 * m interleaved bytes into two outputs of m bytes each.
            pixmorph_split_c(gs.tail(2 * m), w1.data(), w2.data(), n);
            k.split(gs.tail(2 * m), g1.tail(m), g2.tail(m), n);
            ASSERT_EQ(std::memcmp(g1.tail(m), w1.data(), m), 0);
            ASSERT_EQ(std::memcmp(g2.tail(m), w2.data(), m), 0);
        }
}

// The C kernel against the colour definitions in floating point.
TEST(Kernels, YuvToRgbFollowsTheDefinition)
{
    struct {
        int cs, range;
        // kr and kb are the red and blue luma weights of each standard; green gets the remainder.
        double kr, kb;
    } settings[] = {{PIXMORPH_COLORSPACE_BT601, PIXMORPH_RANGE_LIMITED, 0.299, 0.114},
                    {PIXMORPH_COLORSPACE_BT709, PIXMORPH_RANGE_FULL, 0.2126, 0.0722}};
    for (const auto &s : settings) {
        const pixmorph_yuv_coefs co = pixmorph_yuv_coefs_for(s.cs, s.range);
        const bool full = s.range == PIXMORPH_RANGE_FULL;
        // Steps of 5, 17 and 13 give 52 × 16 × 20 = 16640 combinations per setting.
        for (int yv = 0; yv < 256; yv += 5)
            for (int uv = 0; uv < 256; uv += 17)
                for (int vv = 0; vv < 256; vv += 13) {
                    // Two pixels share one chroma pair, so the row width is 2; only the first
                    // pixel's three bytes are checked.
                    const uint8_t y[2] = {static_cast<uint8_t>(yv), static_cast<uint8_t>(yv)};
                    const uint8_t u = static_cast<uint8_t>(uv), v = static_cast<uint8_t>(vv);
                    uint8_t rgb[6];
                    pixmorph_yuv2rgb_c(y, &u, &v, rgb, 2, &co, 0);
                    // Limited range stretches luma 16..235 to 0..255 and chroma by 255 / 224; for
                    // example yv = 16 gives l = 0 and yv = 235 gives l = 255.
                    const double l = full ? yv : (yv - 16) * 255.0 / 219.0;
                    const double cs = full ? 1.0 : 255.0 / 224.0;
                    const double pb = (uv - 128) * cs, pr = (vv - 128) * cs;
                    const double kg = 1 - s.kr - s.kb;
                    // R and B follow from Pr and Pb directly; G is solved from Y = kr R + kg G +
                    // kb B.
                    const double r = l + 2 * (1 - s.kr) * pr, b = l + 2 * (1 - s.kb) * pb;
                    const double g = (l - s.kr * r - s.kb * b) / kg;
                    const double want[3] = {r, g, b};
                    for (int i = 0; i < 3; i++) {
                        // The kernel saturates to 0..255, and the tolerance of 1 allows for its
                        // integer rounding.
                        const double clamped = want[i] < 0 ? 0 : (want[i] > 255 ? 255 : want[i]);
                        ASSERT_NEAR(rgb[i], clamped, 1.0)
                            << yv << " " << uv << " " << vv << " " << i;
                    }
                }
    }
}

}  // namespace
