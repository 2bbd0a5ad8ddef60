// Encoder parameters: defaults and setting by name from text. The one table
// below serves the library's callers and the quill command line, and so does
// the table of speed presets.
#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quill.h"

namespace {

// The public descriptor plus where its value lives inside quill_param. set_value writes through
// this byte offset.
struct param_entry {
    quill_param_desc desc;
    size_t offset; /* of an int in quill_param (a double for a real) */
};

// These macros fill quill_param_desc positionally. Flags get the range 0..1 with is_flag set,
// choices get 0..last with their names, and reals set is_real.
#define QUILL_INT(field, help, lo, hi)                                      \
    {                                                                       \
        {#field, help, lo, hi, 0, nullptr, 0}, offsetof(quill_param, field) \
    }
#define QUILL_FLAG(field, help)                                           \
    {                                                                     \
        {#field, help, 0, 1, 1, nullptr, 0}, offsetof(quill_param, field) \
    }
/* `last` is the index of the last name in `names`. */
#define QUILL_CHOICE(field, help, names, last)                             \
    {                                                                      \
        {#field, help, 0, last, 0, names, 0}, offsetof(quill_param, field) \
    }
#define QUILL_REAL(field, help, lo, hi)                                     \
    {                                                                       \
        {#field, help, lo, hi, 0, nullptr, 1}, offsetof(quill_param, field) \
    }

// An entry's position is its index for quill_param_describe and its bit in param->named.
// Reordering the entries moves those bits.
const param_entry entries[] = {
    QUILL_INT(width, "picture width in pixels", 1, 16 * 1055),
    QUILL_INT(height, "picture height in pixels", 1, 16 * 1055),
    QUILL_INT(keyint, "IDR picture every N pictures (0: first only)", 0, INT_MAX),
    QUILL_INT(qp, "constant quantiser", 0, 51),
    QUILL_FLAG(lossless, "code every macroblock as raw samples (bit-exact)"),
    QUILL_FLAG(psnr, "measure PSNR of each picture"),
    QUILL_FLAG(ssim, "measure SSIM of each picture"),
    QUILL_INT(rd, "mode decision: 0 SATD, 1 RD on the best candidates, 2 full RD", 0, 2),
    QUILL_INT(refs, "reference pictures of P pictures", 1, 16),
    QUILL_CHOICE(me, "integer motion search", "dia,hex,esa", QUILL_ME_ESA),
    QUILL_INT(merange, "motion search range in full samples", 4, 64),
    QUILL_INT(subme, "sub-sample motion refinement: 0 none, 1 half, 2 quarter, 3-4 more", 0, 4),
    QUILL_CHOICE(partitions, "P macroblock partitions", "16x16,8x8,all", QUILL_PART_ALL),
    QUILL_INT(keyint_min, "no scene-cut IDR sooner than N pictures after the last (0: keyint/10)",
              0, INT_MAX),
    QUILL_INT(scenecut, "scene-change sensitivity (0: never cut)", 0, 100),
    QUILL_REAL(crf, "constant quality, on the QP scale (lower is better)", 0, 51),
    QUILL_INT(bitrate, "average bit rate in kbit/s", 1, 2000000),
    QUILL_INT(maxrate, "buffer model: the rate it fills at, kbit/s", 1, 2000000),
    QUILL_INT(bufsize, "buffer model: its size in kbit", 1, 2000000),
    QUILL_CHOICE(preset, "speed preset", "fastest,fast,medium,slow,slowest", QUILL_PRESET_SLOWEST),
    QUILL_INT(threads, "threads coding each picture (0: one per processor)", 0, QUILL_MAX_THREADS),
};

constexpr int entry_count = static_cast<int>(sizeof entries / sizeof entries[0]);
static_assert(entry_count <= 32, "quill_param.named has one bit per parameter");

/* What each preset sets, fastest first. On camera content more reference
 * pictures pay far more than smaller partitions: every reference gets the
 * cheap full-sample search, and the partitions below 16x16 cost a search
 * each for about 1.5 % of the bits. The hexagon search and subme 3 gave the
 * default settings 0.1 % of the bits for 7 % of the time. */
struct preset_values {
    int me, merange, subme, partitions, refs, rd;
};
// Rows are indexed by the preset value parsed through the "preset" choice, 0 (fastest) to 4
// (slowest).
const preset_values presets[] = {
    {QUILL_ME_DIA, 8, 0, QUILL_PART_16x16, 1, 0},  /* fastest */
    {QUILL_ME_DIA, 16, 2, QUILL_PART_16x16, 8, 0}, /* fast */
    {QUILL_ME_DIA, 16, 2, QUILL_PART_16x16, 8, 1}, /* medium */
    {QUILL_ME_HEX, 24, 4, QUILL_PART_ALL, 12, 2},  /* slow */
    {QUILL_ME_ESA, 32, 4, QUILL_PART_ALL, 16, 2},  /* slowest */
};

// Each thread keeps its own last message, and quill_param_error returns the calling thread's copy.
thread_local char error_text[256];

int fail(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Formats the message, truncated to 255 characters, and returns code, so callers can write return
// fail(...) in one statement.
int fail(int code, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(error_text, sizeof error_text, fmt, ap);
    va_end(ap);
    return code;
}

int entry_index(const char *name)
{
    for (int i = 0; i < entry_count; i++)
        if (!strcmp(entries[i].desc.name, name))
            return i;
    return -1;
}

/* The preset's values, except for the parameters set by name. */
void apply_preset(quill_param *param, int preset)
{
    const preset_values &v = presets[preset];
    const struct {
        const char *name;
        int *field;
        int value;
    } fields[] = {
        {"me", &param->me, v.me},          {"merange", &param->merange, v.merange},
        {"subme", &param->subme, v.subme}, {"partitions", &param->partitions, v.partitions},
        {"refs", &param->refs, v.refs},    {"rd", &param->rd, v.rd},
    };
    // A parameter the caller has named keeps its value. After refs = 4 and then preset = slowest,
    // refs stays 4 while the other five fields take the slowest row.
    for (const auto &f : fields)
        if (!(param->named >> entry_index(f.name) & 1u))
            *f.field = f.value;
    param->preset = preset;
}

// The whole text must be one decimal number. Empty text, trailing characters and values beyond
// long are rejected. The caller checks the range.
bool parse_int(const char *text, long *out)
{
    if (!text || !*text)
        return false;
    char *end;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (*end || errno == ERANGE)
        return false;
    *out = v;
    return true;
}

bool parse_real(const char *text, double *out)
{
    if (!text || !*text)
        return false;
    char *end;
    errno = 0;
    const double v = strtod(text, &end);
    // strtod accepts "inf" and "nan", so non-finite results are refused here.
    if (*end || errno == ERANGE || !isfinite(v))
        return false;
    *out = v;
    return true;
}

/* Index of `text` in the comma-separated `names`, or -1. */
int parse_choice(const char *text, const char *names)
{
    if (!text)
        return -1;
    const size_t len = strlen(text);
    int index = 0;
    // Walks the names one comma-separated segment at a time and matches only a whole segment. In
    // "dia,hex,esa", "hex" gives 1, while "he" and the empty string match nothing.
    for (const char *p = names;; index++) {
        const char *comma = strchr(p, ',');
        const size_t n = comma ? static_cast<size_t>(comma - p) : strlen(p);
        if (len && n == len && !strncmp(p, text, n))
            return index;
        if (!comma)
            return -1;
        p = comma + 1;
    }
}

bool parse_flag(const char *text, int *out)
{
    static const char *const on[] = {"1", "yes", "true", "on"};
    static const char *const off[] = {"0", "no", "false", "off"};
    // A name given without a value turns the flag on. The words are matched case-sensitively.
    if (!text) {
        *out = 1;
        return true;
    }
    for (const char *s : on)
        if (!strcmp(text, s)) {
            *out = 1;
            return true;
        }
    for (const char *s : off)
        if (!strcmp(text, s)) {
            *out = 0;
            return true;
        }
    return false;
}

/* Parses `value` into the entry's field; the field is left alone on failure. */
int set_value(quill_param *param, const param_entry &e, const char *value)
{
    const char *name = e.desc.name;
    char *base = reinterpret_cast<char *>(param) + e.offset;
    const char *shown = value ? value : "";
    // Reals are checked against the descriptor's integer bounds and stored as a double at the
    // entry's offset.
    if (e.desc.is_real) {
        double v;
        if (!parse_real(value, &v) || v < e.desc.min || v > e.desc.max)
            return fail(QUILL_PARAM_BAD_VALUE, "invalid value `%s' for %s: a number from %d to %d",
                        shown, name, e.desc.min, e.desc.max);
        memcpy(base, &v, sizeof v);
        return QUILL_PARAM_OK;
    }
    int *field = reinterpret_cast<int *>(base);
    if (e.desc.is_flag) {
        int v;
        if (!parse_flag(value, &v))
            return fail(QUILL_PARAM_BAD_VALUE,
                        "invalid value `%s' for %s: 0 or 1 (no, yes, false, true)", shown, name);
        *field = v;
        return QUILL_PARAM_OK;
    }
    if (e.desc.choices) {
        const int v = parse_choice(value, e.desc.choices);
        if (v < 0)
            return fail(QUILL_PARAM_BAD_VALUE, "invalid value `%s' for %s: one of %s", shown, name,
                        e.desc.choices);
        *field = v;
        return QUILL_PARAM_OK;
    }
    long v;
    if (!parse_int(value, &v) || v < e.desc.min || v > e.desc.max) {
        // Parameters without an upper bound get a message with no maximum.
        if (e.desc.max == INT_MAX)
            return fail(QUILL_PARAM_BAD_VALUE,
                        "invalid value `%s' for %s: a whole number from %d up", shown, name,
                        e.desc.min);
        return fail(QUILL_PARAM_BAD_VALUE,
                    "invalid value `%s' for %s: a whole number from %d to %d", shown, name,
                    e.desc.min, e.desc.max);
    }
    *field = static_cast<int>(v);
    return QUILL_PARAM_OK;
}

}  // namespace

// Starts from a zeroed quill_param, so named is 0 and the medium preset fills all six of its
// fields.
extern "C" void quill_param_default(quill_param *param)
{
    *param = quill_param{};
    param->fps_num = 25;
    param->fps_den = 1;
    param->timebase_num = 1;
    param->timebase_den = 25;
    param->keyint = 250;
    param->qp = 23;
    param->keyint_min = 0;
    param->scenecut = 40;
    param->rc = QUILL_RC_CRF;
    param->crf = 23;
    apply_preset(param, QUILL_PRESET_MEDIUM);
}

extern "C" int quill_param_parse(quill_param *param, const char *name, const char *value)
{
    if (!param || !name)
        return fail(QUILL_PARAM_BAD_NAME, "no parameter given");
    const int index = entry_index(name);
    if (index < 0)
        return fail(QUILL_PARAM_BAD_NAME, "unknown parameter `%s'", name);
    const int r = set_value(param, entries[index], value);
    if (r != QUILL_PARAM_OK)
        return r;
    // The name is recorded only on success. A rejected value leaves both the field and its bit
    // untouched.
    param->named |= 1u << index;
    // Naming qp, crf or bitrate also selects the rate control, so the last of them named wins.
    // Naming preset applies it again over every field not named.
    if (!strcmp(name, "qp"))
        param->rc = QUILL_RC_QP;
    else if (!strcmp(name, "crf"))
        param->rc = QUILL_RC_CRF;
    else if (!strcmp(name, "bitrate"))
        param->rc = QUILL_RC_BITRATE;
    else if (!strcmp(name, "preset"))
        apply_preset(param, param->preset);
    return QUILL_PARAM_OK;
}

// Successes never clear the buffer, so this holds the last failure message seen on this thread.
extern "C" const char *quill_param_error(void) { return error_text; }

// Returns null outside 0..entry_count-1, so callers can walk the indices from 0 until it returns
// null.
extern "C" const quill_param_desc *quill_param_describe(int index)
{
    return index >= 0 && index < entry_count ? &entries[index].desc : nullptr;
}
