// Rate control on real camera content: each clip looped back and forth to
// ten seconds, coded by quill at a target bit rate, with and without a
// buffer model; prints the bit rate reached against the target (the goal:
// within 5 %) and, for the buffer model, the emptiest the buffer got in a
// simulation over the pictures' sizes. Not a timed benchmark: it prints the
// figures. The clips come from scripts/fetch-camera-clips; without them the
// run is skipped.
//   bench_ratecontrol [clip.y4m ...]
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "rd_compare.h"

namespace {

constexpr double seconds = 10;

/* The bytes of every picture, from quill's --verbose lines. */
std::vector<double> picture_bytes(const std::string &log)
{
    std::vector<double> bytes;
    for (size_t at = 0; (at = log.find("]: frame ", at)) != std::string::npos; at++) {
        const size_t eol = log.find('\n', at);
        const size_t qp = log.find(", QP ", at);
        if (qp == std::string::npos || qp > eol)
            continue;
        const size_t comma = log.find(", ", qp + 5);
        if (comma != std::string::npos && comma < eol)
            bytes.push_back(atof(log.c_str() + comma + 2));
    }
    return bytes;
}

/* Emptiest the buffer got, in kbit: it starts full, fills at maxrate up
 * to its size, and each picture's bits leave it. Negative: it ran dry. */
double lowest_fill(const std::vector<double> &bytes, double maxrate, double bufsize, double fps)
{
    double fill = bufsize * 1000, lowest = fill;
    for (double b : bytes) {
        fill -= b * 8;
        lowest = std::min(lowest, fill);
        fill = std::min(bufsize * 1000, fill + maxrate * 1000 / fps);
    }
    return lowest / 1000;
}

struct Run {
    int bitrate, maxrate, bufsize;
};

/* One coding; its bit rate's deviation from the target in %, or NAN. */
double measure(const Looped &clip, const Run &r, const std::string &work)
{
    const std::string out = work + "/out.264";
    std::string args = " --bitrate " + std::to_string(r.bitrate);
    if (r.maxrate)
        args +=
            " --maxrate " + std::to_string(r.maxrate) + " --bufsize " + std::to_string(r.bufsize);
    int status;
    const std::string log = run_output(quote(QUILL_PROGRAM) + " --no-progress --verbose" + args +
                                           " -o " + quote(out) + " " + quote(clip.path) + " 2>&1",
                                       &status);
    const double bytes = file_size(out);
    if (status != 0 || bytes <= 0) {
        printf("  quill%s failed\n", args.c_str());
        return NAN;
    }
    const double kbps = bytes * 8 / 1000 / (clip.frames / clip.fps);
    const double error = 100 * (kbps - r.bitrate) / r.bitrate;
    double qp = NAN;
    const size_t at = log.rfind("average QP ");
    if (at != std::string::npos)
        qp = atof(log.c_str() + at + 11);
    printf("  %-44s %8.1f kbit/s  %+6.2f %%  average QP %5.2f", args.c_str(), kbps, error, qp);
    if (r.maxrate) {
        const std::vector<double> sizes = picture_bytes(log);
        const double low = lowest_fill(sizes, r.maxrate, r.bufsize, clip.fps);
        printf("  buffer low %.1f of %d kbit%s", low, r.bufsize,
               sizes.size() != static_cast<size_t>(clip.frames) ? " (sizes missing)"
               : low < 0                                        ? " RAN DRY"
                                                                : "");
    }
    printf("\n");
    return error;
}

}  // namespace

int main(int argc, char **argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    std::vector<std::string> clips;
    for (int i = 1; i < argc; i++)
        clips.push_back(argv[i]);
    if (clips.empty()) {
        const std::string dir = camera_clip_dir(FETCH_CLIPS_SCRIPT);
        if (dir.empty()) {
            printf("bench_ratecontrol: skipped: the camera clips could not be fetched "
                   "(scripts/fetch-camera-clips failed)\n");
            return 0;
        }
        for (const char *c : {"vtest_half", "box"})
            clips.push_back(dir + "/" + c + ".y4m");
    }
    char tmpl[] = "/tmp/bench_ratecontrol-XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string work = tmpl;
    printf("average bit rate on camera clips looped to %.0f seconds: quill --bitrate\n"
           "(goal: within 5 %% of the target; with a buffer model it never runs dry)\n\n",
           seconds);
    bool failed = false;
    double worst = 0;
    for (const std::string &clip : clips) {
        Looped l;
        if (!loop_clip(clip, work + "/clip.y4m", seconds, &l)) {
            printf("clip %s: could not be read as 4:2:0 YUV4MPEG2\n", clip.c_str());
            failed = true;
            continue;
        }
        printf("clip %s (%dx%d, %d frames at %g fps)\n", clip.c_str(), l.width, l.height, l.frames,
               l.fps);
        /* Targets from the picture size: 1 and 2 kbit/s a macroblock; the
         * buffer model at the higher one holds a quarter of a second and
         * fills no faster than the average. */
        const int mbs = ((l.width + 15) / 16) * ((l.height + 15) / 16);
        const int low = std::max(100, mbs / 10 * 10), high = low * 2;
        for (const Run &r : {Run{low, 0, 0}, Run{high, 0, 0}, Run{high, high, high / 4}}) {
            const double e = measure(l, r, work);
            if (isnan(e))
                failed = true;
            else
                worst = std::max(worst, fabs(e));
        }
    }
    printf("\nlargest deviation from the target: %.2f %%\n", worst);
    (void)system(("rm -rf " + quote(work)).c_str());
    return failed ? 1 : 0;
}
