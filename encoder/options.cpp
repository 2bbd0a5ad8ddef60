// quill command line.
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "cli.h"
#include "toolkit_version.h"

namespace {

// Tag that every error message logged by this parser carries through quill_cli_log.
const char module_name[] = "quill";

// Codes start at 256 so that none equals a short option character such as 'o' or the ':' and '?'
// that getopt_long returns for errors; each long option without a short form hands back its code
// as the val below.
enum {
    OPT_DEMUXER = 256,
    OPT_MUXER,
    OPT_FRAMES,
    OPT_SEEK,
    OPT_FPS,
    OPT_VF,
    OPT_KEYINT,
    OPT_QUIET,
    OPT_PROGRESS,
    OPT_NO_PROGRESS,
    OPT_HELP,
    OPT_VERSION,
    OPT_INPUT_RES,
    OPT_INPUT_CSP,
    OPT_INPUT_FMT,
    OPT_FORCE_CFR,
    OPT_QP,
    OPT_LOSSLESS,
    OPT_RECON,
    OPT_PSNR,
    OPT_SSIM,
    OPT_VERBOSE,
    OPT_RD,
    /* From here on, options that set the encoder parameter of their name
     * (with '_' for '-'). */
    OPT_PARAM,
};

// Each encoder-parameter option gets its own code OPT_PARAM + n, and set_param_option turns that
// code back into the option's name. Adding one needs only a new entry with the next offset.
// getopt_long and the loop in set_param_option both stop at the all-zero entry.
const struct option long_options[] = {
    {"output", required_argument, nullptr, 'o'},
    {"demuxer", required_argument, nullptr, OPT_DEMUXER},
    {"muxer", required_argument, nullptr, OPT_MUXER},
    {"frames", required_argument, nullptr, OPT_FRAMES},
    {"seek", required_argument, nullptr, OPT_SEEK},
    {"fps", required_argument, nullptr, OPT_FPS},
    {"vf", required_argument, nullptr, OPT_VF},
    {"keyint", required_argument, nullptr, OPT_KEYINT},
    {"quiet", no_argument, nullptr, OPT_QUIET},
    {"progress", no_argument, nullptr, OPT_PROGRESS},
    {"no-progress", no_argument, nullptr, OPT_NO_PROGRESS},
    {"help", no_argument, nullptr, OPT_HELP},
    {"version", no_argument, nullptr, OPT_VERSION},
    {"input-res", required_argument, nullptr, OPT_INPUT_RES},
    {"input-csp", required_argument, nullptr, OPT_INPUT_CSP},
    {"input-fmt", required_argument, nullptr, OPT_INPUT_FMT},
    {"force-cfr", no_argument, nullptr, OPT_FORCE_CFR},
    {"qp", required_argument, nullptr, OPT_QP},
    {"lossless", no_argument, nullptr, OPT_LOSSLESS},
    {"recon", required_argument, nullptr, OPT_RECON},
    {"psnr", no_argument, nullptr, OPT_PSNR},
    {"ssim", no_argument, nullptr, OPT_SSIM},
    {"verbose", no_argument, nullptr, OPT_VERBOSE},
    {"rd", required_argument, nullptr, OPT_RD},
    {"refs", required_argument, nullptr, OPT_PARAM + 0},
    {"me", required_argument, nullptr, OPT_PARAM + 1},
    {"merange", required_argument, nullptr, OPT_PARAM + 2},
    {"subme", required_argument, nullptr, OPT_PARAM + 3},
    {"partitions", required_argument, nullptr, OPT_PARAM + 4},
    {"keyint-min", required_argument, nullptr, OPT_PARAM + 5},
    {"scenecut", required_argument, nullptr, OPT_PARAM + 6},
    {"crf", required_argument, nullptr, OPT_PARAM + 7},
    {"bitrate", required_argument, nullptr, OPT_PARAM + 8},
    {"maxrate", required_argument, nullptr, OPT_PARAM + 9},
    {"bufsize", required_argument, nullptr, OPT_PARAM + 10},
    {"preset", required_argument, nullptr, OPT_PARAM + 11},
    {"threads", required_argument, nullptr, OPT_PARAM + 12},
    {nullptr, 0, nullptr, 0},
};

// Returns the error code itself so that a switch case can end with return bad_value(...).
int bad_value(const char *option, const char *value)
{
    quill_cli_log(module_name, LOG_ERROR, "invalid value `%s' for --%s\n", value, option);
    return QUILL_PARSE_ERROR;
}

// An encoder parameter through the library's table, which checks it.
int set_param(quill_options *opt, const char *name, const char *value)
{
    // The library's own message for the rejected name or value is what gets logged. Callers treat
    // any nonzero result as failure, which relies on QUILL_PARSE_OK being zero.
    if (quill_param_parse(&opt->param, name, value) != QUILL_PARAM_OK) {
        quill_cli_log(module_name, LOG_ERROR, "%s\n", quill_param_error());
        return QUILL_PARSE_ERROR;
    }
    return QUILL_PARSE_OK;
}

// A whole number >= min, or -1.
int parse_count(const char *text, int min)
{
    // -1 is passed as quill_otoi's second argument and also serves as the failure result. Any
    // value below min maps to -1 as well, so callers need only test for a negative result:
    // parse_count("0", 1) gives -1, and parse_count("0", 0) gives 0.
    int v = quill_otoi(text, -1);
    return v >= min ? v : -1;
}

// "N/D", "N:D" or "N", both terms positive.
bool parse_rate(const char *text, uint32_t *num, uint32_t *den)
{
    // d starts at 1, so a bare "30" means 30/1.
    unsigned long n, d = 1;
    char *end;
    // A leading digit is required because strtoul would otherwise accept leading spaces, '+' or
    // '-'. A '-' would turn a negative number into a huge unsigned one.
    if (*text < '0' || *text > '9')
        return false;
    n = strtoul(text, &end, 10);
    if (*end == '/' || *end == ':') {
        const char *rest = end + 1;
        // The same digit check is applied to the denominator, so "30/" and "30/-1" are refused.
        if (*rest < '0' || *rest > '9')
            return false;
        d = strtoul(rest, &end, 10);
    }
    // A nonzero *end rejects trailing text such as "30fps" or "24/1x". Zero terms and terms beyond
    // 32 bits are refused before anything is stored, so on failure num and den keep their previous
    // values.
    if (*end || !n || !d || n > UINT32_MAX || d > UINT32_MAX)
        return false;
    *num = (uint32_t)n;
    *den = (uint32_t)d;
    quill_reduce_fraction(num, den);
    return true;
}

// Splits "name:options/name:options" in place.
int parse_filters(quill_options *opt, char *text)
{
    // strtok_r writes NULs into the argv string itself, so every name and options pointer stored
    // below points into argv. Runs of '/' are skipped, so "a//b" yields two filters and an empty
    // --vf yields none.
    char *save = nullptr;
    for (char *f = strtok_r(text, "/", &save); f; f = strtok_r(nullptr, "/", &save)) {
        // Checked before storing, so filter_count never passes QUILL_MAX_FILTERS. Repeated --vf
        // options append to the same array and share this limit.
        if (opt->filter_count == QUILL_MAX_FILTERS) {
            quill_cli_log(module_name, LOG_ERROR, "at most %d filters\n", QUILL_MAX_FILTERS);
            return QUILL_PARSE_ERROR;
        }
        // Only the first colon splits. Everything after it, later colons included, becomes the
        // options text.
        char *colon = strchr(f, ':');
        if (colon)
            *colon = '\0';
        // "cache" is refused, as it is hidden from the help listing, even though
        // quill_find_vid_filter knows it.
        if (!quill_find_vid_filter(f) || !strcmp(f, "cache")) {
            quill_cli_log(module_name, LOG_ERROR, "unknown filter `%s'\n", f);
            return QUILL_PARSE_ERROR;
        }
        opt->filters[opt->filter_count].name = f;
        // "name" with no colon gives null options, while "name:" gives an empty string.
        opt->filters[opt->filter_count].options = colon ? colon + 1 : nullptr;
        opt->filter_count++;
    }
    return QUILL_PARSE_OK;
}

// The output --muxer names, else the one the output's extension asks for.
int choose_output(quill_options *opt)
{
    // Any name other than "auto" already passed quill_find_output during parsing, so this lookup
    // repeats a check that succeeded.
    if (strcmp(opt->muxer, "auto")) {
        opt->out = quill_find_output(opt->muxer);
        return QUILL_PARSE_OK;
    }
    if ((opt->out = quill_output_for_path(opt->output)))
        return QUILL_PARSE_OK;
    // The known format names are collected into a fixed buffer only to build this error message.
    char list[256];
    quill_describe_outputs(list, sizeof(list));
    quill_cli_log(module_name, LOG_ERROR,
                  "cannot tell the output format of `%s' from its extension; use one of %s,"
                  " or --muxer NAME\n",
                  opt->output, list);
    return QUILL_PARSE_ERROR;
}

}  // namespace

// Prints to standard output. The muxer and demuxer lists are read from the quill_outputs and
// quill_readers tables, each of which ends at an entry with a null name.
void quill_print_help(int long_help)
{
    printf("quill %s: H.264 encoder front end\n"
           "usage: quill [options] -o OUTPUT INPUT\n"
           "INPUT and OUTPUT may be - for standard input and output.\n"
           "\n"
           "  -o, --output FILE      output file: .flv for FLV, .264 or .h264 for raw H.264,\n"
           "                         .mp4, .mkv or .mov; - is FLV on standard output\n"
           "      --muxer NAME       auto (by extension)",
           TOOLKIT_VERSION);
    for (const output_entry *o = quill_outputs; o->name; o++)
        printf(", %s", o->name);
    printf("\n"
           "      --demuxer NAME     auto (by extension or signature)");
    for (const reader_entry *r = quill_readers; r->name; r++)
        printf(", %s", r->name);
    printf("\n"
           "      --input-res WxH    frame size of raw input\n"
           "      --input-csp NAME   pixel format of raw input\n"
           "      --input-fmt NAME   container format of the input\n"
           "      --force-cfr        ignore the input's timestamps\n"
           "      --frames N         encode at most N frames\n"
           "      --seek N           start at frame N of the input\n"
           "      --fps N/D          frame rate, overriding the input's\n"
           "      --keyint N         IDR picture every N pictures (0: first only;\n"
           "                         default 250)\n"
           "      --crf X            constant quality, 0 (best) to 51, fractions too;\n"
           "                         the default rate control (default 23)\n"
           "      --qp N             constant quantiser, 0 (best) to 51\n"
           "      --bitrate KBPS     average bit rate in kbit/s\n"
           "      --maxrate KBPS     buffer model (with --bitrate or --crf): the rate the\n"
           "                         buffer fills at; never runs dry\n"
           "      --bufsize KBIT     buffer model: its size (with --maxrate)\n"
           "      --preset NAME      fastest, fast, medium (default), slow or slowest:\n"
           "                         sets --me, --merange, --subme, --partitions, --refs\n"
           "                         and --rd, which override it when given\n"
           "      --lossless         raw macroblocks: a bit-exact copy of the input\n"
           "      --rd N             mode decision: 0 fast (SATD), 1 rate-distortion on the\n"
           "                         best candidates (default), 2 full rate-distortion\n"
           "      --refs N           reference pictures of P pictures, 1 to 16 (default 8)\n"
           "      --me NAME          motion search: dia (default), hex or esa\n"
           "      --merange N        motion search range, 4 to 64 samples (default 16)\n"
           "      --subme N          sub-sample motion refinement, 0 (none) to 4 (default 2)\n"
           "      --partitions NAME  P partitions: 16x16 (default), 8x8 or all\n"
           "      --keyint-min N     no scene-cut IDR sooner than N pictures after the\n"
           "                         last (default keyint/10)\n"
           "      --scenecut N       scene-change sensitivity, 0 (never) to 100 (default 40)\n"
           "      --threads N        threads coding each picture, 1 to 64 (default: one\n"
           "                         per processor); the stream does not depend on it\n"
           "      --recon FILE       write the encoder's reconstruction as YUV4MPEG2\n"
           "      --psnr             PSNR of the stream at the end (per frame with --verbose)\n"
           "      --ssim             SSIM of the stream at the end (per frame with --verbose)\n"
           "      --verbose          statistics of every frame\n"
           "      --vf FILTERS       video filters, name:options/name:options\n"
           "      --quiet            print errors only\n"
           "      --progress         show progress even when standard error is no terminal\n"
           "      --no-progress      never show progress\n"
           "      --help             this text\n"
           "      --version          version\n"
           "\n"
           "Filters:\n");
    // Filters are walked as a linked list through next. long_help goes to each filter's own help
    // callback, and a filter without one gets just its name.
    for (filter_module *f = quill_first_vid_filter(); f; f = f->next) {
        if (!strcmp(f->name, "cache"))
            continue;  // the host's own stage, not for the command line
        if (f->help)
            f->help(long_help);
        else
            printf("      %s\n", f->name);
    }
}

// Finds the long option carrying this code and passes its name, with '-' turned to '_', as the
// parameter name; for example, --keyint-min 5 sets "keyint_min". The 32-byte buffer is longer than
// any name in the table.
static int set_param_option(quill_options *opt, int code, const char *value)
{
    for (const struct option *o = long_options; o->name; o++) {
        if (o->val != code)
            continue;
        char name[32];
        snprintf(name, sizeof name, "%s", o->name);
        for (char *p = name; *p; p++)
            if (*p == '-')
                *p = '_';
        return set_param(opt, name, value);
    }
    // Reached only when no table entry carries the code.
    return QUILL_PARSE_ERROR;
}

// Rebuilds opt from scratch on each call. Every string it keeps (output, input, recon, reader
// fields, filter names) points into argv, so argv must outlive opt. It returns QUILL_PARSE_EXIT
// after --help or --version, QUILL_PARSE_ERROR after logging a message, and otherwise the result
// of choose_output.
int quill_parse_options(int argc, char **argv, quill_options *opt)
{
    // Fields not set below or by an option start at zero or null, filter_count included. The
    // parameters get the library defaults only after this zeroing.
    memset(opt, 0, sizeof(*opt));
    opt->demuxer = "auto";
    opt->muxer = "auto";
    quill_param_default(&opt->param);
    // -1 means neither --progress nor --no-progress was given. Those options set 1 and 0, and the
    // last one given wins.
    opt->progress = -1;
    // opterr = 0 silences getopt's own messages so that only this file's wording is logged.
    // Resetting optind lets the function scan argv again on a second call.
    opterr = 0;
    optind = 1;
    int c;
    // The leading ':' makes getopt_long return ':' rather than '?' for a missing value, which gets
    // its own message. Unknown options still come back as '?' and land in the default case.
    while ((c = getopt_long(argc, argv, ":o:", long_options, nullptr)) != -1) {
        // For the missing-value and unknown-option messages this is the offending token itself,
        // such as "--frames" or "--bogus=1". It falls back to "?" when optind does not point just
        // past a valid argv element.
        const char *name = optind > 1 && optind - 1 < argc ? argv[optind - 1] : "?";
        switch (c) {
        case 'o':
            opt->output = optarg;
            break;
        case OPT_DEMUXER:
            // "auto" is always accepted; any other name must be a known reader.
            if (strcmp(optarg, "auto") && !quill_find_reader(optarg))
                return bad_value("demuxer", optarg);
            opt->demuxer = optarg;
            break;
        case OPT_MUXER:
            if (strcmp(optarg, "auto") && !quill_find_output(optarg))
                return bad_value("muxer", optarg);
            opt->muxer = optarg;
            break;
        case OPT_FRAMES:
            // The two counts differ in their minimum: --frames 0 is refused, while --seek 0 is
            // accepted.
            if ((opt->frames = parse_count(optarg, 1)) < 0)
                return bad_value("frames", optarg);
            break;
        case OPT_SEEK:
            if ((opt->seek = parse_count(optarg, 0)) < 0)
                return bad_value("seek", optarg);
            break;
        case OPT_FPS:
            if (!parse_rate(optarg, &opt->fps_num, &opt->fps_den))
                return bad_value("fps", optarg);
            break;
        case OPT_VF:
            opt->vf = optarg;
            if (parse_filters(opt, optarg))
                return QUILL_PARSE_ERROR;
            break;
        case OPT_KEYINT:
            // keyint, qp and rd have their own codes but still go through the library's parameter
            // table, so its range checks apply to them.
            if (set_param(opt, "keyint", optarg))
                return QUILL_PARSE_ERROR;
            break;
        case OPT_QP:
            if (set_param(opt, "qp", optarg))
                return QUILL_PARSE_ERROR;
            break;
        case OPT_LOSSLESS:
            // Switches pass a null value to the parameter table.
            if (set_param(opt, "lossless", nullptr))
                return QUILL_PARSE_ERROR;
            break;
        case OPT_PSNR:
            if (set_param(opt, "psnr", nullptr))
                return QUILL_PARSE_ERROR;
            break;
        case OPT_SSIM:
            if (set_param(opt, "ssim", nullptr))
                return QUILL_PARSE_ERROR;
            break;
        case OPT_RD:
            if (set_param(opt, "rd", optarg))
                return QUILL_PARSE_ERROR;
            break;
        case OPT_RECON:
            opt->recon = optarg;
            break;
        case OPT_VERBOSE:
            opt->verbose = 1;
            break;
        case OPT_QUIET:
            opt->quiet = 1;
            break;
        case OPT_PROGRESS:
            opt->progress = 1;
            break;
        case OPT_NO_PROGRESS:
            opt->progress = 0;
            break;
        case OPT_HELP:
            // Returning here skips every later option and the checks for -o and an input, so
            // "quill --help" alone succeeds.
            quill_print_help(1);
            return QUILL_PARSE_EXIT;
        case OPT_VERSION:
            printf("quill %s\n", TOOLKIT_VERSION);
            return QUILL_PARSE_EXIT;
        case OPT_INPUT_RES:
            opt->reader.frame_size = optarg;
            break;
        case OPT_INPUT_CSP:
            opt->reader.pixel_format = optarg;
            break;
        case OPT_INPUT_FMT:
            opt->reader.format_name = optarg;
            break;
        case OPT_FORCE_CFR:
            opt->force_cfr = 1;
            break;
        // A value-taking option given as the last argument, or as "--qp" with nothing after it,
        // ends up here.
        case ':':
            quill_cli_log(module_name, LOG_ERROR, "option `%s' needs a value\n", name);
            return QUILL_PARSE_ERROR;
        default:
            // Codes at or above OPT_PARAM are encoder parameters. Anything else, including '?' for
            // an unknown option, is an error.
            if (c >= OPT_PARAM) {
                if (set_param_option(opt, c, optarg))
                    return QUILL_PARSE_ERROR;
                break;
            }
            quill_cli_log(module_name, LOG_ERROR, "unknown option `%s'\n", name);
            return QUILL_PARSE_ERROR;
        }
    }
    // Checked after the loop, so -o may appear anywhere; if it is given more than once, the last
    // one wins.
    if (!opt->output) {
        quill_cli_log(module_name, LOG_ERROR, "no output file given (-o OUTPUT)\n");
        return QUILL_PARSE_ERROR;
    }
    // Exactly one non-option argument must remain. The message tells none apart from too many.
    if (optind != argc - 1) {
        quill_cli_log(module_name, LOG_ERROR,
                      optind >= argc ? "no input file given\n" : "more than one input file\n");
        return QUILL_PARSE_ERROR;
    }
    opt->input = argv[optind];
    // quill_param_check returns a message for a conflicting combination and null otherwise. It
    // runs after every option has been read, so it judges the final values no matter the order the
    // options were given in.
    if (const char *conflict = quill_param_check(&opt->param)) {
        quill_cli_log(module_name, LOG_ERROR, "%s\n", conflict);
        return QUILL_PARSE_ERROR;
    }
    // The output format is chosen last because it needs both the output path and the final --muxer
    // value.
    return choose_output(opt);
}
