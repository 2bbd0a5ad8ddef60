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

#define QUILL_INT(field, help, lo, hi)                          \
    {                                                           \
        {#field, help, lo, hi, 0}, offsetof(quill_param, field) \
    }
#define QUILL_FLAG(field, help)                               \
    {                                                         \
        {#field, help, 0, 1, 1}, offsetof(quill_param, field) \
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
