// Compression of all-intra encoding on real camera clips: quill at QP 22,
// 27, 32, 37 against FFmpeg's MPEG-4 Part 2 encoder in intra-only mode at
// -q:v 2, 3, 5, 9, as the Bjontegaard rate difference over the overlapping
// luma PSNR range (PSNR from FFmpeg's psnr filter). Not a timed benchmark:
// it prints the figures. The clips are fetched and converted by
// scripts/fetch-camera-clips; without them the run is skipped.
//   bench_intra_rd [clip.y4m ...]
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

struct Point {
    double bytes, psnr;
};

std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

std::string run_output(const std::string &cmd, int *status)
{
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    return out;
}

double file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : -1;
}

/* Luma PSNR of `coded` against `clip`, from the psnr filter's summary. */
double luma_psnr(const std::string &coded, const std::string &clip)
{
    int status;
    const std::string log =
        run_output(quote(FFMPEG_PROGRAM) + " -nostdin -hide_banner -i " + quote(coded) + " -i " +
                       quote(clip) + " -lavfi '[0:v][1:v]psnr' -f null - 2>&1",
                   &status);
    const size_t at = log.rfind("PSNR y:");
    if (status != 0 || at == std::string::npos)
        return -1;
    return atof(log.c_str() + at + 7);
}

/* Least-squares cubic through (x, y); coefficients from x^0 up. */
bool fit_cubic(const std::vector<double> &x, const std::vector<double> &y, double c[4])
{
    double a[4][5] = {};
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++)
            for (size_t k = 0; k < x.size(); k++)
                a[i][j] += pow(x[k], i + j);
        for (size_t k = 0; k < x.size(); k++)
            a[i][4] += y[k] * pow(x[k], i);
    }
    for (int i = 0; i < 4; i++) {
        int pivot = i;
        for (int r = i + 1; r < 4; r++)
            if (fabs(a[r][i]) > fabs(a[pivot][i]))
                pivot = r;
        for (int j = 0; j < 5; j++) {
            const double t = a[i][j];
            a[i][j] = a[pivot][j];
            a[pivot][j] = t;
        }
        if (fabs(a[i][i]) < 1e-12)
            return false;
        for (int r = 0; r < 4; r++) {
            if (r == i)
                continue;
            const double f = a[r][i] / a[i][i];
            for (int j = i; j < 5; j++)
                a[r][j] -= f * a[i][j];
        }
    }
    for (int i = 0; i < 4; i++)
        c[i] = a[i][4] / a[i][i];
    return true;
}

double integral(const double c[4], double lo, double hi)
{
    auto f = [&](double x) {
        return c[0] * x + c[1] * x * x / 2 + c[2] * x * x * x / 3 + c[3] * x * x * x * x / 4;
    };
    return f(hi) - f(lo);
}

/* Bjontegaard rate difference of `test` against `ref` in percent (negative:
 * fewer bits), log rate fitted as a cubic of PSNR. NAN without overlap. */
double bd_rate(const std::vector<Point> &ref, const std::vector<Point> &test)
{
    std::vector<double> px[2], lr[2];
    double lo = -1e9, hi = 1e9;
    const std::vector<Point> *sets[2] = {&ref, &test};
    for (int s = 0; s < 2; s++) {
        double mn = 1e9, mx = -1e9;
        for (const Point &p : *sets[s]) {
            px[s].push_back(p.psnr);
            lr[s].push_back(log(p.bytes));
            mn = fmin(mn, p.psnr);
            mx = fmax(mx, p.psnr);
        }
        lo = fmax(lo, mn);
        hi = fmin(hi, mx);
    }
    double c[2][4];
    if (hi <= lo || !fit_cubic(px[0], lr[0], c[0]) || !fit_cubic(px[1], lr[1], c[1]))
        return NAN;
    const double diff = (integral(c[1], lo, hi) - integral(c[0], lo, hi)) / (hi - lo);
    return (exp(diff) - 1) * 100;
}

std::string base_name(const std::string &path)
{
    const size_t slash = path.rfind('/');
    std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = b.rfind('.');
    return dot == std::string::npos ? b : b.substr(0, dot);
}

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
    std::vector<std::string> clips;
    for (int i = 1; i < argc; i++)
        clips.push_back(argv[i]);
    if (clips.empty()) {
        int status;
        std::string dir = run_output(quote(FETCH_CLIPS_SCRIPT), &status);
        while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r'))
            dir.pop_back();
        if (status != 0 || dir.empty()) {
            printf("bench_intra_rd: skipped: the camera clips could not be fetched "
                   "(scripts/fetch-camera-clips failed)\n");
            return 0;
        }
        for (const char *c : {"vtest_half", "box", "vtest"})
            clips.push_back(dir + "/" + c + ".y4m");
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
