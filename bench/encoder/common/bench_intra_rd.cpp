// Compression of all-intra encoding on real camera clips: quill at QP 22,
// 27, 32, 37 against FFmpeg's MPEG-4 Part 2 encoder in intra-only mode at
// -q:v 2, 3, 5, 9, as the Bjontegaard rate difference over the overlapping
// luma PSNR range (PSNR from FFmpeg's psnr filter). Not a timed benchmark:
// it prints the figures. The clips are fetched and converted by
// scripts/fetch-camera-clips; without them the run is skipped.
//
// The figure is measured on clips scaled to two thirds. Every source clip
// was coded before, vtest with 8x8 DCT blocks and H.263 quantisation as the
// anchor codes, box and cup with H.264's 4x4 blocks; at full size the old
// block grid lines up with one coder's and that coder finds the old
// quantisation again. The full-size clips follow, for reference only.
//   bench_intra_rd [clip.y4m ...]
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "rd_compare.h"

namespace {

/* Both curves of one clip; the BD-rate, or NAN after a failure. */
double measure_clip(const std::string &clip, const std::string &work)
{
    const std::string name = base_name(clip);
    printf("clip %s\n", name.c_str());
    std::vector<Point> ours, theirs;
    int status;
    for (int qp : {22, 27, 32, 37}) {
        const std::string out = work + "/" + name + ".264";
        run_output(quote(QUILL_PROGRAM) + " --quiet --keyint 1 --qp " + std::to_string(qp) +
                       " -o " + quote(out) + " " + quote(clip) + " 2>&1",
                   &status);
        const Point p{file_size(out), luma_psnr(out, clip)};
        if (status != 0 || p.bytes <= 0 || p.psnr < 0) {
            printf("  quill --qp %d failed\n", qp);
            return NAN;
        }
        printf("  quill  --qp %-2d  %10.0f bytes  Y-PSNR %.3f dB\n", qp, p.bytes, p.psnr);
        ours.push_back(p);
    }
    for (int q : {2, 3, 5, 9}) {
        const std::string out = work + "/" + name + ".m4v";
        run_output(quote(FFMPEG_PROGRAM) + " -nostdin -v error -y -i " + quote(clip) +
                       " -threads 1 -c:v mpeg4 -mbd rd -flags +mv4+aic -trellis 1 -cmp 2"
                       " -subcmp 2 -g 1 -bf 0 -q:v " +
                       std::to_string(q) + " -f rawvideo " + quote(out) + " 2>&1",
                   &status);
        const Point p{file_size(out), luma_psnr(out, clip)};
        if (status != 0 || p.bytes <= 0 || p.psnr < 0) {
            printf("  mpeg4 -q:v %d failed\n", q);
            return NAN;
        }
        printf("  mpeg4  -q:v %d   %10.0f bytes  Y-PSNR %.3f dB\n", q, p.bytes, p.psnr);
        theirs.push_back(p);
    }
    const double bd = bd_rate(theirs, ours);
    printf("  BD-rate of quill against MPEG-4 Part 2: %+.2f %%\n", bd);
    return bd;
}

}  // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> clips, reference;
    for (int i = 1; i < argc; i++)
        clips.push_back(argv[i]);
    if (clips.empty()) {
        const std::string dir = camera_clip_dir(FETCH_CLIPS_SCRIPT);
        if (dir.empty()) {
            printf("bench_intra_rd: skipped: the camera clips could not be fetched "
                   "(scripts/fetch-camera-clips failed)\n");
            return 0;
        }
        for (const char *c : {"vtest_2of3", "box_2of3", "cup_2of3"})
            clips.push_back(dir + "/" + c + ".y4m");
        for (const char *c : {"vtest", "box"})
            reference.push_back(dir + "/" + c + ".y4m");
    }
    char tmpl[] = "/tmp/bench_intra_rd-XXXXXX";
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string work = tmpl;
    printf("all-intra compression: quill --keyint 1 --qp 22/27/32/37 against\n"
           "ffmpeg -c:v mpeg4 -mbd rd -flags +mv4+aic -trellis 1 -cmp 2 -subcmp 2 -g 1 -bf 0"
           " -q:v 2/3/5/9\n(target: at least 15 %% fewer bits, a BD-rate of -15 %% or below)\n\n");
    double sum = 0, worst = -100;
    int n = 0;
    bool failed = false;
    for (const std::string &clip : clips) {
        const double bd = measure_clip(clip, work);
        if (isnan(bd)) {
            failed = true;
            continue;
        }
        sum += bd;
        worst = fmax(worst, bd);
        n++;
    }
    if (n)
        printf("\nmean BD-rate over %d clips: %+.2f %% (the least gain: %+.2f %%)\n", n, sum / n,
               worst);
    if (!reference.empty())
        printf("\nfor reference, at full size, where the source's own block grid lines up with\n"
               "the anchor's 8x8 blocks (vtest) or with quill's 4x4 blocks (box):\n");
    for (const std::string &clip : reference)
        failed |= isnan(measure_clip(clip, work));
    (void)system(("rm -rf " + quote(work)).c_str());
    return failed ? 1 : 0;
}
