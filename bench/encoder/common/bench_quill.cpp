// Escape kernels against memcpy over the same bytes, and encoding speed.
//   bench_quill [--benchmark_filter=...]
// Escape and memcpy entries report bytes/s of source; encode reports
// frames/s as items_per_second. At the end, each kernel's throughput is
// given as a ratio to memcpy and to the C reference of the same run (the
// medians when repetitions are asked for).
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <string.h>

#include <map>
#include <ostream>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "dispatch.h"
#include "quill.h"

namespace {

enum class Data { escape_free, escape_every_64 };

/* Source bytes with readable bytes after them for every kernel's
 * read-ahead. */
constexpr size_t src_pad = QUILL_ESCAPE_SRC_PAD > QUILL_ESCAPE_SRC_PAD_AVX2
                               ? QUILL_ESCAPE_SRC_PAD
                               : QUILL_ESCAPE_SRC_PAD_AVX2;
constexpr size_t dst_pad = QUILL_ESCAPE_DST_PAD > QUILL_ESCAPE_DST_PAD_AVX2
                               ? QUILL_ESCAPE_DST_PAD
                               : QUILL_ESCAPE_DST_PAD_AVX2;

std::vector<uint8_t> make_source(size_t n, Data kind)
{
    std::vector<uint8_t> v(n + src_pad);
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

const char *data_name(Data d) { return d == Data::escape_free ? "escape_free" : "escape_every_64"; }

void escape(benchmark::State &state, quill_functions f, size_t n, Data kind)
{
    std::vector<uint8_t> src = make_source(n, kind);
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
    quill_param par;
    quill_param_default(&par);
    par.rc = QUILL_RC_QP;
    par.lossless = lossless;
    par.width = 1920;
    par.height = 1080;
    par.fps_num = 25;
    par.fps_den = 1;
    par.timebase_num = 1;
    par.timebase_den = 25;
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
    const Data kinds[] = {Data::escape_free, Data::escape_every_64};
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

/* The console output, followed by the ratios of the escape entries. */
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &r : runs) {
            const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
            if (r.error_occurred || (r.run_type == Run::RT_Aggregate && !median))
                continue;
            auto it = r.counters.find("bytes_per_second");
            if (it == r.counters.end())
                continue;
            auto &slot = rate_[r.run_name.str()];
            if (median || slot.first < 2)
                slot = {median ? 2 : 1, it->second.value};
        }
    }

    void Finalize() override
    {
        std::ostream &out = GetOutputStream();
        out << "\nthroughput ratios (same run):\n";
        for (const auto &[name, rate] : rate_) {
            if (name.rfind("escape_", 0) != 0 || name.rfind("escape_c/", 0) == 0)
                continue;
            const std::string suffix = name.substr(name.find('/'));
            const double copy = rate_["memcpy" + suffix].second;
            const double c = rate_["escape_c" + suffix].second;
            char line[160];
            snprintf(line, sizeof line, "%-40s %6.2fx memcpy %7.1fx C\n", name.c_str(),
                     copy > 0 ? rate.second / copy : 0.0, c > 0 ? rate.second / c : 0.0);
            out << line;
        }
        ConsoleReporter::Finalize();
    }

private:
    std::map<std::string, std::pair<int, double>> rate_; /* name -> (priority, bytes/s) */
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
