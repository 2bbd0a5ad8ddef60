// Escape kernels against memcpy over the same bytes, and encoding speed.
//   bench_quill [--benchmark_filter=...]
// Escape and memcpy entries report bytes/s of source; encode reports
// frames/s as items_per_second. At the end, each kernel's throughput is
// given as a ratio to memcpy and to the C reference, measured again with the
// three taking turns in short rounds.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "dispatch.h"
#include "quill.h"

namespace {

/* escape_free: random bytes without zero pairs; escape_every_64: the same
 * with 00 00 01 every 64 bytes; slice_data: coded slices of a camera clip;
 * zeros: nothing but zeros, as flat black I_PCM samples give, an escape
 * every two bytes. */
enum class Data { escape_free, escape_every_64, slice_data, zeros };

/* Source bytes with readable bytes after them for every kernel's
 * read-ahead. */
constexpr size_t src_pad = QUILL_ESCAPE_SRC_PAD > QUILL_ESCAPE_SRC_PAD_AVX2
                               ? QUILL_ESCAPE_SRC_PAD
                               : QUILL_ESCAPE_SRC_PAD_AVX2;
constexpr size_t dst_pad = QUILL_ESCAPE_DST_PAD > QUILL_ESCAPE_DST_PAD_AVX2
                               ? QUILL_ESCAPE_DST_PAD
                               : QUILL_ESCAPE_DST_PAD_AVX2;

const std::vector<uint8_t> &slice_payloads();

/* n bytes of slice data from offset `at` on (going round at the end) to p;
 * false without slice data. */
bool slice_stretch(uint8_t *p, size_t n, size_t at)
{
    const std::vector<uint8_t> &slices = slice_payloads();
    if (slices.empty())
        return false;
    for (size_t i = 0; i < n; i++)
        p[i] = slices[(at + i) % slices.size()];
    return true;
}

/* Source bytes of the given kind; empty without them. */
std::vector<uint8_t> make_source(size_t n, Data kind)
{
    std::vector<uint8_t> v(n + src_pad);
    if (kind == Data::slice_data)
        return slice_stretch(v.data(), n, 0) ? v : std::vector<uint8_t>();
    if (kind == Data::zeros)
        return v;
    std::mt19937 rng(42);
    for (size_t i = 0; i < n; i++) {
        v[i] = static_cast<uint8_t>(rng());
        if (i > 0 && v[i] == 0 && v[i - 1] == 0)
            v[i] = 0x80;
    }
    if (kind == Data::escape_every_64)
        for (size_t i = 61; i + 3 <= n; i += 64) {
            v[i] = 0;
            v[i + 1] = 0;
            v[i + 2] = 1;
        }
    return v;
}

const char *data_name(Data d)
{
    return d == Data::escape_free  ? "escape_free"
           : d == Data::slice_data ? "slice_data"
           : d == Data::zeros      ? "zeros"
                                   : "escape_every_64";
}

/* Constant-QP encoding of w x h pictures at 25 per second. */
quill_param constant_qp_param(int w, int h)
{
    quill_param par;
    quill_param_default(&par);
    par.rc = QUILL_RC_QP;
    par.width = w;
    par.height = h;
    par.fps_num = 25;
    par.fps_den = 1;
    par.timebase_num = 1;
    par.timebase_den = 25;
    return par;
}

/* The first pictures of the surveillance camera clip that
 * scripts/fetch-camera-clips provides, or none. */
std::vector<std::vector<uint8_t>> camera_pictures(int *w, int *h, int count)
{
    std::vector<std::vector<uint8_t>> pics;
    std::unique_ptr<FILE, decltype(&pclose)> fetch(popen(FETCH_CLIPS_SCRIPT " 2>/dev/null", "r"),
                                                   &pclose);
    char dir[4096];
    if (!fetch || !fgets(dir, sizeof dir, fetch.get()))
        return pics;
    dir[strcspn(dir, "\r\n")] = 0;
    std::unique_ptr<FILE, decltype(&fclose)> clip(
        fopen((std::string(dir) + "/vtest.y4m").c_str(), "rb"), &fclose);
    char line[512];
    if (!clip || !fgets(line, sizeof line, clip.get()) || strncmp(line, "YUV4MPEG2 ", 10))
        return pics;
    for (const char *p = strchr(line, ' '); p; p = strchr(p + 1, ' ')) {
        if (p[1] == 'W')
            *w = atoi(p + 2);
        else if (p[1] == 'H')
            *h = atoi(p + 2);
    }
    if (*w <= 0 || *h <= 0 || *w % 2 || *h % 2 || *w > 4096 || *h > 4096)
        return pics;
    const size_t size = static_cast<size_t>(*w) * *h * 3 / 2;
    for (int i = 0; i < count; i++) {
        std::vector<uint8_t> pic(size);
        if (!fgets(line, sizeof line, clip.get()) || strncmp(line, "FRAME", 5) ||
            fread(pic.data(), 1, size, clip.get()) != size)
            break;
        pics.push_back(std::move(pic));
    }
    return pics;
}

/* The slices of eight pictures of camera video coded at QP 26 (an IDR
 * picture, then P pictures), their escapes taken out, one after another:
 * zeros come more often and closer together than in random bytes, and the
 * kernels' quick tests fire more often. Empty without the clip. */
const std::vector<uint8_t> &slice_payloads()
{
    static const std::vector<uint8_t> payloads = [] {
        std::vector<uint8_t> out;
        int w = 0, h = 0;
        const std::vector<std::vector<uint8_t>> pics = camera_pictures(&w, &h, 8);
        quill_param par = constant_qp_param(w, h);
        par.qp = 26;
        quill_encoder *enc = nullptr;
        if (pics.empty() || quill_encoder_open(&par, &enc) < 0)
            return out;
        for (size_t t = 0; t < pics.size(); t++) {
            quill_picture pic{};
            const size_t luma = static_cast<size_t>(w) * h;
            pic.plane[0] = pics[t].data();
            pic.plane[1] = pics[t].data() + luma;
            pic.plane[2] = pics[t].data() + luma + luma / 4;
            pic.stride[0] = w;
            pic.stride[1] = pic.stride[2] = w / 2;
            pic.pts = static_cast<int64_t>(t);
            quill_nal *nals;
            int count;
            quill_frame_info info;
            if (quill_encoder_encode(enc, &pic, &nals, &count, &info) < 0)
                break;
            for (int k = 0; k < count; k++) {
                if (nals[k].type != QUILL_NAL_SLICE && nals[k].type != QUILL_NAL_SLICE_IDR)
                    continue;
                const uint8_t *p = nals[k].payload, *end = p + nals[k].size;
                while (p < end && *p == 0) /* the start code */
                    p++;
                int zeros = 0;
                for (p++; p < end; p++) {
                    if (zeros >= 2 && *p == 3) { /* an escape */
                        zeros = 0;
                        continue;
                    }
                    zeros = *p ? 0 : zeros + 1;
                    out.push_back(*p);
                }
            }
        }
        quill_encoder_close(enc);
        return out;
    }();
    return payloads;
}

void escape(benchmark::State &state, quill_functions f, size_t n, Data kind)
{
    std::vector<uint8_t> src = make_source(n, kind);
    if (src.empty()) {
        state.SkipWithError("no camera clip (scripts/fetch-camera-clips)");
        return;
    }
    std::vector<uint8_t> dst(quill_escape_max_size(n) + dst_pad);
    for (auto _ : state) {
        uint8_t *end = f.nal_escape(dst.data(), src.data(), src.data() + n);
        benchmark::DoNotOptimize(end);
        benchmark::ClobberMemory();
    }
    quill_functions_finish(&f);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void copy(benchmark::State &state, size_t n, Data kind)
{
    std::vector<uint8_t> src = make_source(n, kind);
    if (src.empty()) {
        state.SkipWithError("no camera clip (scripts/fetch-camera-clips)");
        return;
    }
    std::vector<uint8_t> dst(n);
    for (auto _ : state) {
        memcpy(dst.data(), src.data(), n);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

/* Lossless (I_PCM) encoding measures the escape kernels on a whole picture;
 * the compressing encode at QP 23 measures the intra coder. */
void encode_1080p(benchmark::State &state, quill_kernel_level level, bool lossless)
{
    const quill_kernel_level saved = quill_functions_get()->level;
    quill_functions_force(level);
    quill_param par = constant_qp_param(1920, 1080);
    par.lossless = lossless;
    par.keyint = 250;
    quill_encoder *enc = nullptr;
    if (quill_encoder_open(&par, &enc) < 0) {
        state.SkipWithError("open failed");
        quill_functions_force(saved);
        return;
    }
    std::vector<uint8_t> planes[3];
    std::mt19937 rng(7);
    quill_picture pic{};
    for (int i = 0; i < 3; i++) {
        int w = i ? 960 : 1920, h = i ? 540 : 1080;
        planes[i].resize(static_cast<size_t>(w) * h);
        for (uint8_t &b : planes[i])
            b = rng() % 4 ? static_cast<uint8_t>(rng()) : 0; /* some zero pairs */
        pic.plane[i] = planes[i].data();
        pic.stride[i] = w;
    }
    int64_t bytes = 0;
    for (auto _ : state) {
        quill_nal *nals;
        int count;
        quill_frame_info info;
        int r = quill_encoder_encode(enc, &pic, &nals, &count, &info);
        if (r < 0) {
            state.SkipWithError("encode failed");
            break;
        }
        bytes += r;
        pic.pts++;
    }
    quill_encoder_close(enc);
    quill_functions_force(saved);
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(bytes);
}

void register_all()
{
    const size_t sizes[] = {1024, 64 * 1024, 4 * 1024 * 1024};
    const Data kinds[] = {Data::escape_free, Data::escape_every_64, Data::slice_data, Data::zeros};
    for (Data kind : kinds) {
        for (size_t n : sizes) {
            const std::string suffix = "/" + std::to_string(n / 1024) + "KiB/" + data_name(kind);
            benchmark::RegisterBenchmark(("memcpy" + suffix).c_str(), copy, n, kind);
            for (int level = QUILL_KERNEL_C; level <= quill_kernel_best(); level++) {
                quill_functions f = quill_functions_for(static_cast<quill_kernel_level>(level));
                benchmark::RegisterBenchmark(("escape_" + std::string(f.name) + suffix).c_str(),
                                             escape, f, n, kind);
            }
        }
    }
    for (int level = QUILL_KERNEL_C; level <= quill_kernel_best(); level++) {
        quill_functions f = quill_functions_for(static_cast<quill_kernel_level>(level));
        benchmark::RegisterBenchmark(("encode_1920x1080/" + std::string(f.name)).c_str(),
                                     encode_1080p, f.level, true)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("encode_1920x1080_intra_qp23", encode_1080p, quill_kernel_best(),
                                 false)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
}

/* Nanoseconds per call of f over `calls` calls. */
template <class F>
double time_calls(int calls, F f)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; i++)
        f();
    const std::chrono::duration<double, std::nano> t = std::chrono::steady_clock::now() - start;
    return t.count() / calls;
}

constexpr int paired_rounds = 301;

struct Ratios {
    double copy, c; /* the kernel's speed over memcpy's and the C kernel's */
};

/* This machine's speed changes from one second to the next, so separate
 * runs of memcpy and of a kernel compare badly: here the three take turns
 * in short rounds (2 MiB of source each, the C kernel 1/16 of that), and
 * each ratio is the median of its rounds' ratios. Slice data changes from
 * round to round: each round codes the next stretch of the slices. */
Ratios paired_ratios(const std::string &level_name, size_t n, Data kind)
{
    quill_functions k{}, c = quill_functions_for(QUILL_KERNEL_C);
    for (int level = QUILL_KERNEL_C; level <= quill_kernel_best(); level++) {
        quill_functions f = quill_functions_for(static_cast<quill_kernel_level>(level));
        if (level_name == f.name)
            k = f;
    }
    if (!k.nal_escape)
        return {0, 0};
    /* The source starts a cache line; the output starts at each of the 64
     * places in a line in turn (units land after start codes and earlier
     * units wherever those end), half a page apart from the source modulo
     * 4 KiB so that no load seems to depend on a recent store. */
    const std::vector<uint8_t> source = make_source(n, kind);
    if (source.empty())
        return {0, 0};
    const size_t src_span = (source.size() + 4095) / 4096 * 4096;
    const size_t dst_span = quill_escape_max_size(n) + dst_pad + 2048 + 64;
    std::unique_ptr<uint8_t, decltype(&free)> block(
        static_cast<uint8_t *>(aligned_alloc(4096, src_span + (dst_span + 4095) / 4096 * 4096)),
        &free);
    if (!block)
        return {0, 0};
    uint8_t *const src = block.get();
    memcpy(src, source.data(), source.size());
    uint8_t *dst = nullptr;
    const int calls = static_cast<int>(std::max<size_t>(1, 2048 * 1024 / n));
    const int c_calls = std::max(1, calls / 16);
    auto run = [&](quill_functions &f) {
        benchmark::DoNotOptimize(f.nal_escape(dst, src, src + n));
        benchmark::ClobberMemory();
    };
    auto copy = [&] {
        memcpy(dst, src, n);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
    };
    std::vector<double> over_copy, over_c;
    for (int r = 0; r < paired_rounds; r++) {
        dst = src + src_span + 2048 + r % 64;
        if (kind == Data::slice_data) /* the next stretch */
            slice_stretch(src, n, static_cast<size_t>(r) * n);
        const double tc = time_calls(c_calls, [&] { run(c); });
        const double tk = time_calls(calls, [&] { run(k); });
        const double tm = time_calls(calls, copy);
        over_copy.push_back(tm / tk);
        over_c.push_back(tc / tk);
    }
    quill_functions_finish(&k);
    quill_functions_finish(&c);
    auto median = [](std::vector<double> &v) {
        std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
        return v[v.size() / 2];
    };
    return {median(over_copy), median(over_c)};
}

/* The console output, followed by the ratios of the escape entries run. */
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                ran_.insert(r.run_name.str());
    }

    void Finalize() override
    {
        std::ostream &out = GetOutputStream();
        out << "\nthroughput ratios (same run; the median over " << paired_rounds
            << " rounds in which memcpy, the C kernel and the kernel take turns):\n";
        for (const std::string &name : ran_) {
            if (name.rfind("escape_", 0) != 0 || name.rfind("escape_c/", 0) == 0)
                continue;
            const size_t slash = name.find('/');
            const std::string suffix = name.substr(slash);
            const std::string level = name.substr(7, slash - 7);
            const size_t n = 1024 * std::stoul(suffix.substr(1));
            Data kind = Data::escape_every_64;
            for (Data d : {Data::escape_free, Data::slice_data, Data::zeros})
                if (suffix.find(data_name(d)) != std::string::npos)
                    kind = d;
            const Ratios r = paired_ratios(level, n, kind);
            char line[160];
            snprintf(line, sizeof line, "%-40s %6.2fx memcpy %7.1fx C\n", name.c_str(), r.copy,
                     r.c);
            out << line;
        }
        ConsoleReporter::Finalize();
    }

private:
    std::set<std::string> ran_; /* entries run */
};

}  // namespace

int main(int argc, char **argv)
{
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
