// Compression of P-picture encoding on real camera clips: quill at QP 22,
// 27, 32, 37 with its default settings and with each preset asked for
// against FFmpeg's MPEG-4 Part 2 encoder with B-pictures and
// rate-distortion decisions at -q:v 2, 3, 5, 9, as the Bjontegaard rate
// difference over the overlapping luma PSNR range, with the CPU time each
// encoder took (one thread each; for each point the least of five rounds
// in which the encoders take turns, so that a change in the machine's load
// weighs on all of them alike) and their ratio. Not a timed benchmark:
// it prints the figures. The clips come from scripts/fetch-camera-clips
// (vtest.y4m, and vtest scaled to 320x240); without them the run is
// skipped. Without --preset the default settings and the fast preset are
// measured.
//   bench_inter_rd [--preset NAME ...] [clip.y4m ...]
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

/* The four quill points of one preset ("": the default settings). */
bool measure_quill(const std::string &clip, const std::string &work, const std::string &preset,
                   std::vector<Point> *ours, std::vector<double> *cpu_ours,
                   std::vector<std::string> *cmds)
{
    const std::string name = base_name(clip);
    const std::string label = preset.empty() ? "default" : preset;
    const std::string flags = preset.empty() ? "" : " --preset " + quote(preset);
    int status;
    for (int qp : {22, 27, 32, 37}) {
        const std::string out = work + "/" + name + ".264";
        double cpu = 0;
        cmds->push_back(quote(QUILL_PROGRAM) + " --quiet --threads 1" + flags + " --qp " +
                        std::to_string(qp) + " -o " + quote(out) + " " + quote(clip) + " 2>&1");
        run_output(cmds->back(), &status, &cpu);
        const Point p{file_size(out), luma_psnr(out, clip)};
        if (status != 0 || p.bytes <= 0 || p.psnr < 0) {
            printf("  quill %s --qp %d failed\n", label.c_str(), qp);
            return false;
        }
        printf("  quill %-8s --qp %-2d  %10.0f bytes  Y-PSNR %.3f dB  %7.2f s CPU\n", label.c_str(),
               qp, p.bytes, p.psnr, cpu);
        cpu_ours->push_back(cpu);
        ours->push_back(p);
    }
    return true;
}

/* The anchor's points and, for each preset, the BD-rate against them; false
 * when a run failed. bd[i] is NaN where the curves do not overlap. */
bool measure_clip(const std::string &clip, const std::string &work,
                  const std::vector<std::string> &presets, std::vector<double> *bd)
{
    const std::string name = base_name(clip);
    printf("clip %s\n", name.c_str());
    std::vector<Point> theirs;
    std::vector<std::string> anchor_cmds;
    std::vector<double> cpu_theirs;
    int status;
    for (int q : {2, 3, 5, 9}) {
        const std::string out = work + "/" + name + ".m4v";
        double cpu = 0;
        anchor_cmds.push_back(quote(FFMPEG_PROGRAM) + " -nostdin -v error -y -i " + quote(clip) +
                              " -threads 1 -c:v mpeg4 -q:v " + std::to_string(q) +
                              " -mbd rd -flags +mv4+aic -trellis 1 -cmp 2 -subcmp 2 -bf 2 -g 250"
                              " -f rawvideo " +
                              quote(out) + " 2>&1");
        run_output(anchor_cmds.back(), &status, &cpu);
        const Point p{file_size(out), luma_psnr(out, clip)};
        if (status != 0 || p.bytes <= 0 || p.psnr < 0) {
            printf("  mpeg4 -q:v %d failed\n", q);
            return false;
        }
        printf("  mpeg4          -q:v %d   %10.0f bytes  Y-PSNR %.3f dB  %7.2f s CPU\n", q, p.bytes,
               p.psnr, cpu);
        cpu_theirs.push_back(cpu);
        theirs.push_back(p);
    }
    bool ok = true;
    std::vector<std::vector<Point>> ours(presets.size());
    std::vector<std::vector<std::string>> cmds(presets.size());
    std::vector<std::vector<double>> cpu_ours(presets.size());
    std::vector<bool> done(presets.size(), false);
    for (size_t i = 0; i < presets.size(); i++) {
        done[i] = measure_quill(clip, work, presets[i], &ours[i], &cpu_ours[i], &cmds[i]);
        ok &= done[i];
    }
    /* Four more rounds for the CPU times, the encoders taking turns; each
     * point keeps its least time. */
    auto least_of = [&](const std::vector<std::string> &list, std::vector<double> *least) {
        for (size_t k = 0; k < list.size() && k < least->size(); k++) {
            double cpu = 0;
            run_output(list[k], &status, &cpu);
            (*least)[k] = fmin((*least)[k], cpu);
        }
    };
    for (int round = 0; round < 4; round++) {
        least_of(anchor_cmds, &cpu_theirs);
        for (size_t i = 0; i < presets.size(); i++)
            if (done[i])
                least_of(cmds[i], &cpu_ours[i]);
    }
    auto sum = [](const std::vector<double> &v) {
        double t = 0;
        for (double x : v)
            t += x;
        return t;
    };
    const double anchor_cpu = sum(cpu_theirs);
    for (size_t i = 0; i < presets.size(); i++) {
        if (!done[i]) {
            bd->push_back(NAN);
            continue;
        }
        const std::string label = presets[i].empty() ? "default" : presets[i];
        const double r = bd_rate(theirs, ours[i]);
        bd->push_back(r);
        const double cpu = sum(cpu_ours[i]);
        printf("  %s: BD-rate against MPEG-4 Part 2 %+.2f %%; CPU over the four points (each "
               "the least of 5 rounds): quill %.2f s, mpeg4 %.2f s (%.2fx the anchor's)\n",
               label.c_str(), r, cpu, anchor_cpu, cpu / anchor_cpu);
    }
    return ok;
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
    std::vector<std::string> presets;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--preset") && i + 1 < argc)
            presets.push_back(argv[++i]);
        else
            clips.push_back(argv[i]);
    }
    if (presets.empty())
        presets = {"", "fast"};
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
    printf("inter compression: quill --threads 1 --qp 22/27/32/37 (default settings, presets) "
           "against\n"
           "ffmpeg -threads 1 -c:v mpeg4 -mbd rd -flags +mv4+aic -trellis 1 -cmp 2 -subcmp 2"
           " -bf 2 -g 250 -q:v 2/3/5/9\n(targets: default settings at least 25 %% fewer bits in no"
           " more CPU time than the anchor; --preset fast at least 20 %% fewer bits in half its"
           " CPU time)\n\n");
    std::vector<double> sum(presets.size(), 0.0);
    std::vector<int> n(presets.size(), 0);
    bool failed = false;
    for (const std::string &clip : clips) {
        std::vector<double> bd;
        failed |= !measure_clip(clip, work, presets, &bd);
        for (size_t i = 0; i < bd.size(); i++) {
            if (isnan(bd[i]))
                continue;
            sum[i] += bd[i];
            n[i]++;
        }
    }
    for (size_t i = 0; i < presets.size(); i++)
        if (n[i])
            printf("\nmean BD-rate of %s over %d clips: %+.2f %%\n",
                   presets[i].empty() ? "the default settings" : presets[i].c_str(), n[i],
                   sum[i] / n[i]);
    (void)system(("rm -rf " + quote(work)).c_str());
    return failed ? 1 : 0;
}
