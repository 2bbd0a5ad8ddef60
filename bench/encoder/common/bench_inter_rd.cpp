// Compression of P-picture encoding on real camera clips: quill at QP 22,
// 27, 32, 37 with its default settings against FFmpeg's MPEG-4 Part 2
// encoder with B-pictures and rate-distortion decisions at -q:v 2, 3, 5,
// 9, as the Bjontegaard rate difference over the overlapping luma PSNR
// range, with the CPU time each encoder took (one thread each). Not a
// timed benchmark: it prints the figures. The clips come from
// scripts/fetch-camera-clips (vtest.y4m, and vtest scaled to 320x240);
// without them the run is skipped.
//   bench_inter_rd [clip.y4m ...]
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rd_compare.h"

namespace {

double measure_clip(const std::string &clip, const std::string &work)
{
    const std::string name = base_name(clip);
    printf("clip %s\n", name.c_str());
    std::vector<Point> ours, theirs;
    double cpu_ours = 0, cpu_theirs = 0;
    int status;
    for (int qp : {22, 27, 32, 37}) {
        const std::string out = work + "/" + name + ".264";
        double cpu = 0;
        run_output(quote(QUILL_PROGRAM) + " --quiet --threads 1 --qp " + std::to_string(qp) +
                       " -o " + quote(out) + " " + quote(clip) + " 2>&1",
                   &status, &cpu);
        const Point p{file_size(out), luma_psnr(out, clip)};
        if (status != 0 || p.bytes <= 0 || p.psnr < 0) {
            printf("  quill --qp %d failed\n", qp);
            return NAN;
        }
        printf("  quill  --qp %-2d  %10.0f bytes  Y-PSNR %.3f dB  %7.2f s CPU\n", qp, p.bytes,
               p.psnr, cpu);
        cpu_ours += cpu;
        ours.push_back(p);
    }
    for (int q : {2, 3, 5, 9}) {
        const std::string out = work + "/" + name + ".m4v";
        double cpu = 0;
        run_output(quote(FFMPEG_PROGRAM) + " -nostdin -v error -y -i " + quote(clip) +
                       " -threads 1 -c:v mpeg4 -q:v " + std::to_string(q) +
                       " -mbd rd -flags +mv4+aic -trellis 1 -cmp 2 -subcmp 2 -bf 2 -g 250"
                       " -f rawvideo " +
                       quote(out) + " 2>&1",
                   &status, &cpu);
        const Point p{file_size(out), luma_psnr(out, clip)};
        if (status != 0 || p.bytes <= 0 || p.psnr < 0) {
            printf("  mpeg4 -q:v %d failed\n", q);
            return NAN;
        }
        printf("  mpeg4  -q:v %d   %10.0f bytes  Y-PSNR %.3f dB  %7.2f s CPU\n", q, p.bytes, p.psnr,
               cpu);
        cpu_theirs += cpu;
        theirs.push_back(p);
    }
    const double bd = bd_rate(theirs, ours);
    printf("  BD-rate of quill against MPEG-4 Part 2: %+.2f %%\n", bd);
    printf("  CPU time over the four points: quill %.2f s, mpeg4 %.2f s\n", cpu_ours, cpu_theirs);
    return bd;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> clips;
    char tmpl[] = "/tmp/bench_inter_rd-XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string work = tmpl;
    for (int i = 1; i < argc; i++)
        clips.push_back(argv[i]);
    if (clips.empty()) {
        int status;
        std::string dir = run_output(quote(FETCH_CLIPS_SCRIPT), &status);
        while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r'))
            dir.pop_back();
        if (status != 0 || dir.empty()) {
            printf("bench_inter_rd: skipped: the camera clips could not be fetched "
                   "(scripts/fetch-camera-clips failed)\n");
            (void)system(("rm -rf " + quote(work)).c_str());
            return 0;
        }
        const std::string full = dir + "/vtest.y4m", small = work + "/vtest_320x240.y4m";
        run_output(quote(FFMPEG_PROGRAM) + " -nostdin -v error -y -i " + quote(full) +
                       " -vf scale=320:240 -pix_fmt yuv420p " + quote(small) + " 2>&1",
                   &status);
        clips.push_back(full);
        if (status == 0)
            clips.push_back(small);
        else
            printf("bench_inter_rd: could not scale %s to 320x240\n", full.c_str());
    }
    printf("inter compression: quill --threads 1 --qp 22/27/32/37 (default settings) against\n"
           "ffmpeg -threads 1 -c:v mpeg4 -mbd rd -flags +mv4+aic -trellis 1 -cmp 2 -subcmp 2"
           " -bf 2 -g 250 -q:v 2/3/5/9\n(target: at least 20 %% fewer bits, a BD-rate of -20 %%"
           " or below)\n\n");
    double sum = 0;
    int n = 0;
    bool failed = false;
    for (const std::string &clip : clips) {
        const double bd = measure_clip(clip, work);
        if (isnan(bd)) {
            failed = true;
            continue;
        }
        sum += bd;
        n++;
    }
    if (n)
        printf("\nmean BD-rate over %d clips: %+.2f %%\n", n, sum / n);
    (void)system(("rm -rf " + quote(work)).c_str());
    return failed ? 1 : 0;
}
