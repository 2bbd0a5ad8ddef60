// Encoder parameters: defaults and setting by name from text. The one table
// below serves the library's callers and the quill command line.
#include <errno.h>
#include <limits.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "quill.h"

namespace {

struct param_entry {
    quill_param_desc desc;
    size_t offset; /* of an int in quill_param */
};

#define QUILL_INT(field, help, lo, hi)                                   \
    {                                                                    \
        {#field, help, lo, hi, 0, nullptr}, offsetof(quill_param, field) \
    }
#define QUILL_FLAG(field, help)                                        \
    {                                                                  \
        {#field, help, 0, 1, 1, nullptr}, offsetof(quill_param, field) \
    }
/* `last` is the index of the last name in `names`. */
#define QUILL_CHOICE(field, help, names, last)                          \
    {                                                                   \
        {#field, help, 0, last, 0, names}, offsetof(quill_param, field) \
    }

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
};

thread_local char error_text[256];

int fail(int code, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

int fail(int code, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(error_text, sizeof error_text, fmt, ap);
    va_end(ap);
    return code;
}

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

/* Index of `text` in the comma-separated `names`, or -1. */
int parse_choice(const char *text, const char *names)
{
    if (!text)
        return -1;
    const size_t len = strlen(text);
    int index = 0;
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

}  // namespace

extern "C" void quill_param_default(quill_param *param)
{
    *param = quill_param{};
    param->fps_num = 25;
    param->fps_den = 1;
    param->timebase_num = 1;
    param->timebase_den = 25;
    param->keyint = 250;
    param->qp = 23;
    param->rd = 1;
    param->refs = 3;
    param->me = QUILL_ME_HEX;
    param->merange = 16;
    param->subme = 3;
    param->partitions = QUILL_PART_8x8;
    param->keyint_min = 0;
    param->scenecut = 40;
}

extern "C" int quill_param_parse(quill_param *param, const char *name, const char *value)
{
    if (!param || !name)
        return fail(QUILL_PARAM_BAD_NAME, "no parameter given");
    for (const param_entry &e : entries) {
        if (strcmp(name, e.desc.name))
            continue;
        int *field = reinterpret_cast<int *>(reinterpret_cast<char *>(param) + e.offset);
        if (e.desc.is_flag) {
            int v;
            if (!parse_flag(value, &v))
                return fail(QUILL_PARAM_BAD_VALUE,
                            "invalid value `%s' for %s: 0 or 1 (no, yes, false, true)", value,
                            name);
            *field = v;
            return QUILL_PARAM_OK;
        }
        if (e.desc.choices) {
            const int v = parse_choice(value, e.desc.choices);
            if (v < 0)
                return fail(QUILL_PARAM_BAD_VALUE, "invalid value `%s' for %s: one of %s",
                            value ? value : "", name, e.desc.choices);
            *field = v;
            return QUILL_PARAM_OK;
        }
        long v;
        if (!parse_int(value, &v) || v < e.desc.min || v > e.desc.max) {
            if (e.desc.max == INT_MAX)
                return fail(QUILL_PARAM_BAD_VALUE,
                            "invalid value `%s' for %s: a whole number from %d up",
                            value ? value : "", name, e.desc.min);
            return fail(QUILL_PARAM_BAD_VALUE,
                        "invalid value `%s' for %s: a whole number from %d to %d",
                        value ? value : "", name, e.desc.min, e.desc.max);
        }
        *field = static_cast<int>(v);
        return QUILL_PARAM_OK;
    }
    return fail(QUILL_PARAM_BAD_NAME, "unknown parameter `%s'", name);
}

extern "C" const char *quill_param_error(void) { return error_text; }

extern "C" const quill_param_desc *quill_param_describe(int index)
{
    const int n = static_cast<int>(sizeof entries / sizeof entries[0]);
    return index >= 0 && index < n ? &entries[index].desc : nullptr;
}
