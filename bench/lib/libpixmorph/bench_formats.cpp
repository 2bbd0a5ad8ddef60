// Camera-format conversions side by side with libswscale doing the same
// conversion (bilinear, accurate rounding, same size in and out; one
// thread), at 640x480 and 1920x1080: YUYV -> RGB24, NV12 -> RGB24 and
// YUYV -> YU12. After the runs a table gives frames per second and the
// ratio libpixmorph / libswscale.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "pixel-kernels.h"
#include "pixmorph.h"

namespace {

// Pairs libpixmorph's format codes with the matching FFmpeg pixel formats, so both libraries
// convert the same layouts.
struct conversion {
    const char *name;
    uint32_t from, to;
    AVPixelFormat av_from, av_to;
};

const conversion conversions[] = {
    {"YUYV->RGB24", PIXMORPH_FMT_YUYV, PIXMORPH_FMT_RGB24, AV_PIX_FMT_YUYV422, AV_PIX_FMT_RGB24},
    {"NV12->RGB24", PIXMORPH_FMT_NV12, PIXMORPH_FMT_RGB24, AV_PIX_FMT_NV12, AV_PIX_FMT_RGB24},
    {"YUYV->YU12", PIXMORPH_FMT_YUYV, PIXMORPH_FMT_YUV420, AV_PIX_FMT_YUYV422, AV_PIX_FMT_YUV420P},
};

struct frame_size {
    const char *name;
    int w, h;
};
const frame_size sizes[] = {{"VGA", 640, 480}, {"1080p", 1920, 1080}};

// A camera-like frame: smooth with some noise.
std::vector<uint8_t> frame(uint32_t fmt, int w, int h)
{
    // The bytes form a ramp that rises every 3 bytes and wraps after 97 steps, spanning 80–176,
    // plus noise of 0–8, so values fall in 80–184. The fixed seed gives both libraries identical
    // input.
    std::vector<uint8_t> f(static_cast<size_t>(pixmorph_frame_size(fmt, w, h)));
    std::mt19937 rng(7);
    for (size_t i = 0; i < f.size(); i++)
        f[i] = static_cast<uint8_t>(128 + static_cast<int>((i / 3) % 97) - 48 +
                                    static_cast<int>(rng() % 9));
    return f;
}

// The context is created outside the timed loop, so only pixmorph_convert is measured. Because one
// iteration converts one frame, the iteration rate equals frames per second.
void run_pixmorph(benchmark::State &state, conversion c, frame_size s)
{
    const std::vector<uint8_t> in = frame(c.from, s.w, s.h);
    std::vector<uint8_t> out(static_cast<size_t>(pixmorph_frame_size(c.to, s.w, s.h)));
    pixmorph_data *pm = pixmorph_create();
    for (auto _ : state) {
        int r = pixmorph_convert(pm, c.from, c.to, s.w, s.h, in.data(), static_cast<int>(in.size()),
                                 out.data(), static_cast<int>(out.size()));
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    pixmorph_destroy(pm);
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void run_swscale(benchmark::State &state, conversion c, frame_size s)
{
    const std::vector<uint8_t> in = frame(c.from, s.w, s.h);
    // Alignment 1 packs the planes into one contiguous buffer. av_image_fill_arrays then derives
    // each plane's pointer and line size from it.
    std::vector<uint8_t> out(static_cast<size_t>(av_image_get_buffer_size(c.av_to, s.w, s.h, 1)));
    // Input and output sizes are equal, so swscale only converts the format.
    SwsContext *sws = sws_getContext(s.w, s.h, c.av_from, s.w, s.h, c.av_to,
                                     SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
    uint8_t *sp[4], *dp[4];
    int ss[4], ds[4];
    av_image_fill_arrays(sp, ss, in.data(), c.av_from, s.w, s.h, 1);
    av_image_fill_arrays(dp, ds, out.data(), c.av_to, s.w, s.h, 1);
    for (auto _ : state) {
        int r = sws_scale(sws, sp, ss, 0, s.h, dp, ds);
        benchmark::DoNotOptimize(r);
        benchmark::ClobberMemory();
    }
    sws_freeContext(sws);
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// Keeps the frames per second of every run for the closing table.
class TableReporter : public benchmark::ConsoleReporter {
public:
    // Keeps only RT_Iteration runs, skipping aggregates such as mean and median, keyed by the
    // registered name. The runs are then passed on so the console still prints them; with
    // repetitions, the last run overwrites earlier ones.
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs) {
            auto it = r.counters.find("fps");
            if (it != r.counters.end() && r.run_type == Run::RT_Iteration)
                fps[r.run_name.function_name] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> fps;
};

// Builds names such as pixmorph/NV12->RGB24/VGA. The same string registers a benchmark and later
// finds its figure.
std::string bench_name(const char *who, const conversion &c, const frame_size &s)
{
    return std::string(who) + "/" + c.name + "/" + s.name;
}

}  // namespace

// Registers 2 sizes × 3 conversions × 2 libraries = 12 benchmarks before Initialize, so
// command-line filters apply to them.
int main(int argc, char **argv)
{
    for (const frame_size &s : sizes)
        for (const conversion &c : conversions) {
            benchmark::RegisterBenchmark(bench_name("pixmorph", c, s).c_str(), run_pixmorph, c, s)
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(0.2);
            benchmark::RegisterBenchmark(bench_name("swscale", c, s).c_str(), run_swscale, c, s)
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(0.2);
        }
    benchmark::Initialize(&argc, argv);
    TableReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nlibpixmorph kernels: %s\n", pixmorph_kernels_get()->name);
    std::printf("%-12s %-6s %14s %14s %8s\n", "conversion", "size", "pixmorph fps", "swscale fps",
                "ratio");
    for (const frame_size &s : sizes)
        for (const conversion &c : conversions) {
            const auto p = reporter.fps.find(bench_name("pixmorph", c, s));
            const auto w = reporter.fps.find(bench_name("swscale", c, s));
            // Skips a row when a filter left out either side of the pair.
            if (p == reporter.fps.end() || w == reporter.fps.end())
                continue;
            // A ratio above 1 means libpixmorph converted more frames per second.
            std::printf("%-12s %-6s %14.1f %14.1f %7.2fx\n", c.name, s.name, p->second, w->second,
                        p->second / w->second);
        }
    benchmark::Shutdown();
    return 0;
}
