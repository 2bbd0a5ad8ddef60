// Shared pieces of the compression benchmarks: running the programs,
// measuring coded files, and the Bjontegaard rate difference.
#pragma once

#include <string>
#include <vector>

struct Point {
    double bytes, psnr;
};

// `s` quoted for the shell.
std::string quote(const std::string &s);
// Standard output of a shell command, its exit status and, when asked, the
// CPU time its processes took.
std::string run_output(const std::string &cmd, int *status, double *cpu = nullptr);
// Size of a file in bytes; -1 when it is missing.
double file_size(const std::string &path);
// Luma PSNR of a coded file against the clip it was coded from (FFmpeg's
// psnr filter); -1 when it cannot be measured.
double luma_psnr(const std::string &coded, const std::string &clip);
// Bjontegaard rate difference of `test` against `ref` in percent (negative:
// fewer bytes), over the overlapping PSNR range; NaN without an overlap.
double bd_rate(const std::vector<Point> &ref, const std::vector<Point> &test);
// The file name of `path` without folder and extension.
std::string base_name(const std::string &path);
// The folder of the camera clips, as `fetch_script` prints it after
// fetching them; empty when that fails.
std::string camera_clip_dir(const char *fetch_script);

// A 4:2:0 clip played forward, backward, forward... until `seconds` of it
// are written to `out`.
struct Looped {
    std::string path;
    double fps = 0;
    int frames = 0;
    int width = 0, height = 0;
};
bool loop_clip(const std::string &clip, const std::string &out, double seconds, Looped *l);
