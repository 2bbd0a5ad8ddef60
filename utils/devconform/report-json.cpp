/* The --json report: one document per node. */
#include <cstdio>
#include <string>

#include "driver.h"

namespace {

std::string json_string(const std::string &s)
{
    std::string out = "\"";

    for (unsigned char c : s) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            if (c < 0x20) {
                char buf[8];

                snprintf(buf, sizeof(buf), "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    return out + "\"";
}

// Any kind other than fail or warn is reported as "info".
const char *kind_name(report_kind kind)
{
    switch (kind) {
    case REPORT_FAIL:
        return "fail";
    case REPORT_WARN:
        return "warn";
    default:
        return "info";
    }
}

/* "pass", "not-supported" or "fail": the verdict without its decoration. */
const char *verdict_word(int ret)
{
    // Only a result of -38 counts as not supported; any other non-zero result is a failure.
    if (ret == 0)
        return "pass";
    return ret == -38 ? "not-supported" : "fail";
}

}  // namespace

// Writes one JSON object per node with its fields in a fixed order. Each array element is preceded
// by a comma except the first, so no trailing comma appears; a test without a module is reported
// under its group.
void print_json(FILE *out, const struct node *node, const run_totals &totals)
{
    fprintf(out, "{\n  \"device\": %s,\n  \"driver\": %s,\n  \"capabilities\": \"0x%08x\",\n",
            json_string(node->device).c_str(), json_string(node->driver).c_str(), node->caps);
    fprintf(out, "  \"api\": \"%s\",\n  \"tests\": [", api_generation_name(node->api));
    for (size_t i = 0; i < totals.results.size(); i++) {
        const test_result &r = totals.results[i];
        const char *module = r.entry->module ? r.entry->module : r.entry->group;

        fprintf(out, "%s\n    {\n      \"module\": %s,\n      \"name\": %s,\n", i ? "," : "",
                json_string(module).c_str(), json_string(r.entry->name).c_str());
        fprintf(out, "      \"verdict\": \"%s\",\n      \"result\": %d,\n      \"text\": %s,\n",
                verdict_word(r.ret), r.ret, json_string(r.verdict).c_str());
        fprintf(out, "      \"lines\": [");
        for (size_t j = 0; j < r.lines.size(); j++) {
            const report_line &l = r.lines[j];

            fprintf(out,
                    "%s\n        { \"kind\": \"%s\", \"module\": %s, \"line\": %d, \"text\": %s }",
                    j ? "," : "", kind_name(l.kind), json_string(l.module).c_str(), l.line,
                    json_string(l.text).c_str());
        }
        // An empty lines array closes on the same line as its "[", a filled one on its own
        // indented line.
        fprintf(out, "%s]\n    }", r.lines.empty() ? "" : "\n      ");
    }
    fprintf(out,
            "\n  ],\n  \"totals\": { \"tests\": %u, \"passed\": %u, \"failed\": %u, "
            "\"not_supported\": %u, \"warnings\": %u }\n}\n",
            totals.tests, totals.passed, totals.failed, totals.not_supported, totals.warnings);
}
