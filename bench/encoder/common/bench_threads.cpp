// Speed of quill on several threads: a real camera clip (vtest, 768x576,
// looped to ten seconds so that start-up weighs little) coded at the default
// settings with one thread and with two (or the counts given), the frames
// per second of the best of seven runs each (the counts take turns, so that
// a change in the machine's load weighs on all of them alike), the
// speed-up over one thread (the goal with two threads on two processors:
// 1.6 or more), and whether every count wrote the same stream. Not a timed
// test: it prints the figures. The clip comes from scripts/fetch-camera-clips;
// without it the run is skipped.
//   bench_threads [clip.y4m [threads ...]]
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>
#include <vector>

#include "rd_compare.h"

namespace {

double now()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

/* Seconds of one encode, or -1 when it fails. */
double encode_time(const std::string &clip, const std::string &out, int threads)
{
    int status;
    const double start = now();
    run_output(quote(QUILL_PROGRAM) + " --quiet --threads " + std::to_string(threads) + " -o " +
                   quote(out) + " " + quote(clip) + " 2>&1",
               &status);
    const double t = now() - start;
    return status == 0 ? t : -1;
}

}  // namespace

int main(int argc, char **argv)
{
    char tmpl[] = "/tmp/bench_threads-XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string work = tmpl;
    std::string clip = argc > 1 ? argv[1] : "";
    if (clip.empty()) {
        const std::string dir = camera_clip_dir(FETCH_CLIPS_SCRIPT);
        if (dir.empty()) {
            printf("bench_threads: skipped: the camera clips could not be fetched "
                   "(scripts/fetch-camera-clips failed)\n");
            (void)system(("rm -rf " + quote(work)).c_str());
            return 0;
        }
        clip = dir + "/vtest.y4m";
    }
    std::vector<int> counts{1, 2};
    if (argc > 2) {
        counts = {1};
        for (int i = 2; i < argc; i++)
            if (atoi(argv[i]) > 1)
                counts.push_back(atoi(argv[i]));
    }
    Looped looped;
    if (!loop_clip(clip, work + "/clip.y4m", 10, &looped)) {
        printf("bench_threads: cannot read %s\n", clip.c_str());
        (void)system(("rm -rf " + quote(work)).c_str());
        return 1;
    }
    const int frames = looped.frames;
    constexpr int runs = 7;
    printf("threads: quill (default settings) on %s looped to %d frames, best of %d runs\n",
           base_name(clip).c_str(), frames, runs);
    std::vector<double> best(counts.size(), -1);
    for (int run = 0; run < runs; run++)
        for (size_t i = 0; i < counts.size(); i++) {
            const std::string out = work + "/t" + std::to_string(counts[i]) + ".264";
            const double t = encode_time(looped.path, out, counts[i]);
            if (t < 0)
                best[i] = 0; /* failed: stays failed */
            else if (best[i] < 0 || (best[i] > 0 && t < best[i]))
                best[i] = t;
        }
    double one = 0;
    bool failed = false;
    const std::string first = work + "/t1.264";
    for (size_t i = 0; i < counts.size(); i++) {
        const int threads = counts[i];
        const double t = best[i];
        if (t <= 0 || frames <= 0) {
            printf("  --threads %d failed\n", threads);
            failed = true;
            continue;
        }
        if (threads == 1)
            one = t;
        int status = 1;
        if (best[0] > 0)
            run_output("cmp -s " + quote(first) + " " +
                           quote(work + "/t" + std::to_string(threads) + ".264"),
                       &status);
        printf("  --threads %-2d %7.2f s  %6.2f fps  speed-up %.2fx  %s\n", threads, t, frames / t,
               one > 0 ? one / t : 0.0,
               status == 0 ? "same stream as one thread" : "STREAM DIFFERS");
        failed |= status != 0;
    }
    (void)system(("rm -rf " + quote(work)).c_str());
    return failed ? 1 : 0;
}
