/*
 * Implements the helpers the compression benchmarks share. Shell commands run through popen, and
 * their output, exit status and the CPU time of their child processes are collected. File sizes
 * and luma PSNR come from stat and from ffmpeg's psnr filter. The Bjontegaard rate difference fits
 * a cubic of log bytes against PSNR for each set of points and averages the gap between the two
 * curves. A YUV4MPEG2 clip can be looped forward and backward to a set length. Callers build the
 * commands from pieces passed through quote.
 */
#include "rd_compare.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

// getrusage(RUSAGE_CHILDREN) counts user plus system time over the process's whole life, so
// run_output reads it before and after a command and keeps the difference.
double children_cpu()
{
    struct rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Least-squares fit of y = c0 + c1·x + c2·x² + c3·x³. It builds the 4x4 normal equations, with the
// right-hand side in column 4, and solves them by Gauss-Jordan elimination with partial pivoting.
// It returns false when a pivot's magnitude falls under 1e-12.
bool fit_cubic(const std::vector<double> &x, const std::vector<double> &y, double c[4])
{
    double a[4][5] = {};
    // Row i gets the sums of x^(i+j) for each column j and the sum of y·x^i on the right.
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++)
            for (size_t k = 0; k < x.size(); k++)
                a[i][j] += pow(x[k], i + j);
        for (size_t k = 0; k < x.size(); k++)
            a[i][4] += y[k] * pow(x[k], i);
    }
    for (int i = 0; i < 4; i++) {
        int pivot = i;
        // Swaps in the row with the largest entry in column i to keep the division stable.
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
        // Clears column i from every other row, above and below as well, so the matrix ends up
        // diagonal. Entries left of i are already zero, so j starts at i.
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

// The cubic's antiderivative, c0·x + c1·x²/2 + c2·x³/3 + c3·x⁴/4, evaluated at hi minus at lo.
double integral(const double c[4], double lo, double hi)
{
    auto f = [&](double x) {
        return c[0] * x + c[1] * x * x / 2 + c[2] * x * x * x / 3 + c[3] * x * x * x * x / 4;
    };
    return f(hi) - f(lo);
}

}  // namespace

// Wraps the string in single quotes and turns each embedded quote into '\'' (close, escaped quote,
// reopen). For example, it's becomes 'it'\''s'.
std::string quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Only standard output is read, so callers append 2>&1 when they need errors too. status is
// pclose's wait status, so 0 means exit 0. It is -1 when popen fails, and then cpu is left
// untouched.
std::string run_output(const std::string &cmd, int *status, double *cpu)
{
    std::string out;
    const double before = children_cpu();
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) {
        *status = -1;
        return out;
    }
    char buf[4096];
    size_t n;
    // The pipe is drained to EOF before pclose, so the child never blocks on a full pipe.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    *status = pclose(p);
    if (cpu)
        *cpu = children_cpu() - before;
    return out;
}

double file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<double>(st.st_size) : -1;
}

// Input 0 is the coded file and input 1 the clip. The null muxer discards the frames, and the
// summary goes to stderr, hence 2>&1. The last "PSNR y:" is taken, and atof reads the number after
// its 7 characters.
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

// x is PSNR and y is the natural log of bytes. lo and hi shrink to the intersection of both PSNR
// ranges: ref 30–40 dB and test 32–42 dB give 32–40. The mean log gap diff becomes a percentage,
// so diff = -0.1 gives exp(-0.1) - 1 ≈ -9.5 %.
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

// The folder is cut first and then the last dot only, so /a/b.c/x.tar.gz gives x.tar.
std::string base_name(const std::string &path)
{
    const size_t slash = path.rfind('/');
    std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = b.rfind('.');
    return dot == std::string::npos ? b : b.substr(0, dot);
}

namespace {

bool read_file(const std::string &path, std::string *out)
{
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return false;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->append(buf, n);
    fclose(f);
    return true;
}

}  // namespace

// Each picture is W·H luma bytes plus two chroma planes rounded up, so 7x5 gives 35 + 2·4·3 = 59.
// Parsing stops at the first chunk without a FRAME line or with too few bytes. The header is
// copied verbatim, while frame lines are written as a bare FRAME.
bool loop_clip(const std::string &clip, const std::string &out, double seconds, Looped *l)
{
    std::string data;
    if (!read_file(clip, &data))
        return false;
    const size_t eol = data.find('\n');
    if (data.compare(0, 10, "YUV4MPEG2 ") || eol == std::string::npos)
        return false;
    const std::string header = data.substr(0, eol);
    int fn = 0, fd = 0;
    // Reads the W, H and F tags from the character after each space.
    for (size_t at = 0; (at = header.find(' ', at)) != std::string::npos; at++) {
        const char tag = header[at + 1];
        if (tag == 'W')
            l->width = atoi(header.c_str() + at + 2);
        else if (tag == 'H')
            l->height = atoi(header.c_str() + at + 2);
        else if (tag == 'F')
            sscanf(header.c_str() + at + 2, "%d:%d", &fn, &fd);
    }
    if (l->width <= 0 || l->height <= 0 || fn <= 0 || fd <= 0)
        return false;
    l->fps = static_cast<double>(fn) / fd;
    const size_t picture = static_cast<size_t>(l->width) * l->height +
                           2 * static_cast<size_t>((l->width + 1) / 2) * ((l->height + 1) / 2);
    std::vector<std::string> pictures;
    for (size_t at = eol + 1; at < data.size();) {
        const size_t end = data.find('\n', at);
        if (end == std::string::npos || data.compare(at, 5, "FRAME") ||
            end + 1 + picture > data.size())
            break;
        pictures.push_back(data.substr(end + 1, picture));
        at = end + 1 + picture;
    }
    if (pictures.empty())
        return false;
    // The frame count is seconds × fps, rounded; 10 s at 25 fps gives 250.
    const int want = static_cast<int>(lround(seconds * l->fps));
    FILE *f = fopen(out.c_str(), "wb");
    if (!f)
        return false;
    fprintf(f, "%s\n", header.c_str());
    const int n = static_cast<int>(pictures.size());
    // Plays the clip back and forth without repeating the ends. With n = 4, the period is 6 and
    // the order is 0 1 2 3 2 1 0 1…; a single picture repeats itself.
    const int period = n > 1 ? 2 * n - 2 : 1;
    for (int i = 0; i < want; i++) {
        const int k = i % period;
        fputs("FRAME\n", f);
        fwrite(pictures[static_cast<size_t>(k < n ? k : period - k)].data(), 1, picture, f);
    }
    l->frames = want;
    l->path = out;
    return fclose(f) == 0;
}

// Runs the script with no arguments and strips the trailing newlines from what it prints. A
// non-zero exit status gives an empty string.
std::string camera_clip_dir(const char *fetch_script)
{
    int status;
    std::string dir = run_output(quote(fetch_script), &status);
    while (!dir.empty() && (dir.back() == '\n' || dir.back() == '\r'))
        dir.pop_back();
    return status == 0 ? dir : std::string();
}
