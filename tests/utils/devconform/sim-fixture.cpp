/*
 * Drives devconform test entries against a simulated node and compares what they print. The
 * sim_env constructor resets the module's globals, loads a preset into dev and attaches node to
 * it. setup runs setup_node once. run first replays the table entries before the one under test,
 * discarding their output, then captures that entry's report through an in-memory stream.
 * run_fault_case breaks the node as a row says, runs it, and lists mismatches in result, leftovers
 * and masked output.
 */
#include "sim-fixture.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "driver.h"

sim_env::sim_env(const char *preset)
{
    // These globals persist across tests in one process, so each env starts again from the same
    // values.
    verbose = 0;
    warnings = 0;
    kernel_version = 0;
    api_override = -1;
    fail_lines = 0;
    wrapper = 0;
    raw_errno = false;
    trace_ioctls = false;
    stream_count = 60;
    report_out = stdout;
    if (!sim_preset(dev, preset))
        abort(); /* a test names a preset that does not exist */
    sim_attach(&node, dev);
}

void sim_env::setup()
{
    // Repeated calls, including the one inside each run, set up the node only once.
    if (set_up)
        return;
    set_up = true;
    if (setup_node(&node))
        out += "setup_node failed\n";
}

/* Runs fn with its output in `out`. */
static int capture(std::string &out, const std::function<int()> &fn)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    FILE *saved = report_out;

    // report_out is restored before the stream is closed, so later reports never reach a closed
    // stream; fclose finalises buf and len.
    report_out = f;
    int ret = fn();
    report_out = saved;
    fclose(f);
    out.assign(buf, len);
    free(buf);
    return ret;
}

int sim_env::run(test_entry_fn fn, const std::function<void()> &before)
{
    std::string ignored;

    setup();
    // The entries before fn run in table order so that fn sees the state they leave behind; when
    // fn is not in the table, all of them run.
    for (size_t i = 0; i < test_table_size && test_table[i].fn != fn; i++)
        capture(ignored, [&] { return test_table[i].fn(&node); });
    if (before)
        before();
    // before runs after the earlier entries, so any break placed there affects only fn.
    return capture(out, [&] { return fn(&node); });
}

int sim_env::run_only(test_entry_fn fn)
{
    setup();
    return capture(out, [&] { return fn(&node); });
}

std::string mask_lines(const std::string &out)
{
    static const std::string tag = "\t\tfail: ";
    std::string masked;
    size_t at = 0;

    /* In "\t\tfail: name(123): ", replace the digits by N. */
    for (size_t hit; (hit = out.find(tag, at)) != std::string::npos;) {
        // For "\t\tfail: mod(123): x", open is the '(' and digits the index after it, and close
        // stops on the ')'. The copy keeps "...(", adds "N" and resumes at ")". A tag not followed
        // by "(digits)" on its line is copied unchanged.
        size_t open = out.find_first_of("(\n", hit + tag.size());
        size_t digits = open == std::string::npos ? open : open + 1;
        size_t close = digits;

        while (close < out.size() && out[close] >= '0' && out[close] <= '9')
            close++;
        if (open == std::string::npos || out[open] != '(' || close == digits ||
            close >= out.size() || out[close] != ')') {
            masked.append(out, at, hit + tag.size() - at);
            at = hit + tag.size();
            continue;
        }
        masked.append(out, at, digits - at);
        masked += "N";
        at = close;
    }
    masked.append(out, at, std::string::npos);
    return masked;
}

std::string fail_line(const char *module, const std::string &text)
{
    return std::string("\t\tfail: ") + module + "(N): " + text;
}

std::string strf(const char *fmt, ...)
{
    char buf[512];
    va_list ap;

    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    return buf;
}

std::string run_fault_case(const fault_case &c)
{
    sim_env env(c.preset);
    std::string problems;

    if (c.setup)
        c.setup(env.dev);
    // from_start breaks also affect the earlier entries; other breaks wait for run's before hook.
    if (c.breakit && c.from_start)
        c.breakit(env.dev);
    int ret = env.run(c.entry, [&] {
        if (c.breakit && !c.from_start)
            c.breakit(env.dev);
    });
    if (ret != c.result)
        problems += strf("result %d, expected %d\n", ret, c.result);
    /* Whatever the path, the entry must leave the device as it found it. */
    problems += sim_leftovers(env.dev);
    std::string got = mask_lines(env.out);
    if (got != c.output)
        problems += "output:\n" + got + "expected:\n" + c.output;
    return problems;
}

void PrintTo(const fault_case &c, std::ostream *os) { *os << c.name; }

std::function<void(sim_device &)> add_fault(const sim_fault &f)
{
    return [f](sim_device &dev) { dev.faults.push_back(f); };
}
