// Decoding through the lavf reader against FFmpeg's own decode of the same
// 1080p file: quill's read loop (open, every frame read and released,
// close) side by side with `ffmpeg -threads 1 -i FILE -f null -`, timed by
// ffmpeg's -benchmark real time so that its process start is left out. On a
// busy machine compare the CPU counters: read_cpu_ms with ffmpeg_cpu_ms
// (decode loops alone), open_cpu_ms + read_cpu_ms with process_cpu_ms
// (everything, ffmpeg's process start on top).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "input/input.h"

namespace {

struct clip {
    const char *name;
    const char *codec_args;
    int frames;
    std::string path;
};

clip clips[] = {
    {"mpeg4", "-c:v mpeg4 -q:v 4 -bf 2", 50, ""},
    {"ffv1", "-c:v ffv1 -pix_fmt yuv420p", 10, ""},
};

double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

// CPU time of the waited-for children so far, seconds.
double children_cpu_seconds()
{
    rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return (double)(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           (double)(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
}

std::string run(const std::string &cmd)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

const std::string &clip_path(clip &c)
{
    if (!c.path.empty())
        return c.path;
    c.path = "/tmp/quill_bench_lavf_" + std::to_string(getpid()) + "_" + c.name + ".mkv";
    std::string cmd = std::string(FFMPEG_PROGRAM) +
                      " -nostdin -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=25"
                      " -frames:v " +
                      std::to_string(c.frames) + " " + c.codec_args + " " + c.path;
    if (system(cmd.c_str()))
        abort();
    return c.path;
}

void remove_clips()
{
    for (clip &c : clips)
        if (!c.path.empty())
            unlink(c.path.c_str());
}

void BM_LavfReader(benchmark::State &state)
{
    clip &c = clips[state.range(0)];
    const std::string &path = clip_path(c);
    state.SetLabel(c.name);
    int frames = 0;
    double open_cpu = 0, read_cpu = 0;  // seconds
    for (auto _ : state) {
        void *h;
        stream_info info = {};
        reader_options opt = {};
        frame_pic pic;
        double t0 = cpu_seconds();
        if (lavf_input.open_file(path.c_str(), &h, &info, &opt) ||
            lavf_input.picture_alloc(&pic, info.colour_space, info.width, info.height)) {
            state.SkipWithError("cannot open the clip");
            return;
        }
        double t1 = cpu_seconds();
        for (frames = 0; !lavf_input.read_frame(&pic, h, frames); frames++)
            lavf_input.release_frame(&pic, h);
        double t2 = cpu_seconds();
        open_cpu += t1 - t0;
        read_cpu += t2 - t1;
        lavf_input.picture_clean(&pic);
        lavf_input.close_file(h);
    }
    if (frames != c.frames)
        state.SkipWithError("wrong frame count");
    state.counters["fps"] =
        benchmark::Counter((double)frames, benchmark::Counter::kIsIterationInvariantRate);
    // Opening probes the stream (libavformat decodes a few frames for it)
    // and decodes frame 0; ffmpeg's -benchmark time leaves its own probing
    // out, so the read loop alone is the closer match to it.
    state.counters["open_cpu_ms"] =
        benchmark::Counter(open_cpu * 1000, benchmark::Counter::kAvgIterations);
    state.counters["read_cpu_ms"] =
        benchmark::Counter(read_cpu * 1000, benchmark::Counter::kAvgIterations);
}

void BM_FfmpegDecode(benchmark::State &state)
{
    clip &c = clips[state.range(0)];
    const std::string &path = clip_path(c);
    state.SetLabel(c.name);
    double cpu = 0;          // ffmpeg's user and system time in its decode loop, seconds
    double process_cpu = 0;  // the whole ffmpeg run, start and probing included
    for (auto _ : state) {
        double before = children_cpu_seconds();
        std::string out = run(std::string(FFMPEG_PROGRAM) +
                              " -nostdin -hide_banner -nostats -v info -benchmark -threads 1 -i " +
                              path + " -f null - 2>&1");
        size_t u = out.find("utime="), s = out.find("stime="), r = out.find("rtime=");
        if (u == std::string::npos || s == std::string::npos || r == std::string::npos) {
            state.SkipWithError("no -benchmark line from ffmpeg");
            return;
        }
        process_cpu += children_cpu_seconds() - before;
        cpu += atof(out.c_str() + u + 6) + atof(out.c_str() + s + 6);
        state.SetIterationTime(atof(out.c_str() + r + 6));
    }
    state.counters["fps"] =
        benchmark::Counter((double)c.frames, benchmark::Counter::kIsIterationInvariantRate);
    // The CPU column of this benchmark counts only this process: ffmpeg's
    // own CPU time per run is here.
    state.counters["ffmpeg_cpu_ms"] =
        benchmark::Counter(cpu * 1000, benchmark::Counter::kAvgIterations);
    state.counters["process_cpu_ms"] =
        benchmark::Counter(process_cpu * 1000, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_LavfReader)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime();

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    remove_clips();
    return 0;
}
