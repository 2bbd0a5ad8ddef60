// quill throughput, side by side with plain copies of the same bytes:
// reading a 1080p y4m file through the y4m reader against read(2), and a
// whole quill encode to raw H.264 against cat. The file is read from the
// page cache in every case.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "input/input.h"

namespace {

// Each frame is 4:2:0, luma plus two quarter-size chroma planes: 1920 * 1080 * 3 / 2 = 3,110,400
// bytes.
const int width = 1920, height = 1080, frames = 12;
const size_t frame_bytes = (size_t)width * height * 3 / 2;

// A 1080p clip in /tmp, made once per run.
const std::string &clip_path()
{
    // The static path makes the clip once per process; later calls return the cached name.
    static std::string path;
    if (!path.empty())
        return path;
    // The process id in the name keeps concurrent runs from writing the same file.
    path = "/tmp/quill_bench_" + std::to_string(getpid()) + ".y4m";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        abort();
    fprintf(f, "YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n", width, height);
    std::vector<uint8_t> frame(frame_bytes);
    // A fixed-seed linear congruential generator, keeping its top byte, gives the same noise-like
    // frames on every run.
    uint32_t x = 1;
    for (int i = 0; i < frames; i++) {
        for (size_t j = 0; j < frame.size(); j++) {
            x = x * 1664525u + 1013904223u;
            frame[j] = (uint8_t)(x >> 24);
        }
        fputs("FRAME\n", f);
        fwrite(frame.data(), 1, frame.size(), f);
    }
    fclose(f);
    // The lambda captures nothing; it reaches the static path, so the file is unlinked at process
    // exit.
    atexit([] { unlink(path.c_str()); });
    return path;
}

// Counts each frame's six-byte "FRAME\n" header but not the stream header: 12 * (3,110,400 + 6) =
// 37,324,872 bytes.
size_t clip_size() { return frames * (frame_bytes + 6); }

void BM_Y4mReader(benchmark::State &state)
{
    const std::string &path = clip_path();
    for (auto _ : state) {
        void *h;
        stream_info info = {};
        frame_pic pic;
        if (y4m_input.open_file(path.c_str(), &h, &info, nullptr) ||
            y4m_input.picture_alloc(&pic, info.colour_space, info.width, info.height)) {
            state.SkipWithError("cannot open the clip");
            return;
        }
        // Every frame is read into the same picture, and a failed read flags the error without
        // ending the loop.
        for (int f = 0; f < frames; f++)
            if (y4m_input.read_frame(&pic, h, f))
                state.SkipWithError("read failed");
        // Using the first luma sample keeps the reads from being optimised away.
        benchmark::DoNotOptimize(pic.image.planes[0][0]);
        y4m_input.picture_clean(&pic);
        y4m_input.close_file(h);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * clip_size()));
}

void BM_PlainRead(benchmark::State &state)
{
    const std::string &path = clip_path();
    std::vector<uint8_t> buf(frame_bytes);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY);
        ssize_t n;
        // Reads frame-sized chunks until read returns 0 at end of file, or -1.
        while ((n = read(fd, buf.data(), buf.size())) > 0)
            benchmark::DoNotOptimize(buf[0]);
        close(fd);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * clip_size()));
}

// Each timed iteration covers the whole child process, its start-up included, and is credited with
// the clip's byte count.
void run_command(benchmark::State &state, const std::string &cmd)
{
    for (auto _ : state)
        if (system(cmd.c_str()) != 0)
            state.SkipWithError(("failed: " + cmd).c_str());
    state.SetBytesProcessed((int64_t)(state.iterations() * clip_size()));
}

void BM_QuillEncodeRaw(benchmark::State &state)
{
    run_command(state,
                std::string(QUILL_PROGRAM) + " --quiet --muxer raw -o /dev/null " + clip_path());
}

void BM_CatCopy(benchmark::State &state)
{
    run_command(state, "cat " + clip_path() + " >/dev/null");
}

}  // namespace

BENCHMARK(BM_Y4mReader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_QuillEncodeRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatCopy)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
