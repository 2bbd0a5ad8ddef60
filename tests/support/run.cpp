/*
 * Runs child processes for tests and captures what they write into files inside a temp_dir, which
 * each call creates and removes. run_shell passes a command line to system and quotes the capture
 * paths with shell_quote. run_program forks and execs without a shell. Both return status -1 and
 * empty output when the folder or the process cannot be made.
 */
#include "support/run.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/files.h"
#include "support/temp_dir.h"

namespace {

// Anything other than a normal exit, such as death by a signal, yields -1.
int exit_status(int wait_status) { return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1; }

}  // namespace

std::string shell_quote(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

run_result run_shell(const std::string &command)
{
    temp_dir dir("toolkit-run");
    run_result r;
    if (dir.path().empty())
        return r;
    // The capture files are read before dir removes them at scope exit. The newline placed before
    // the closing brace stops a trailing # comment in command from swallowing the brace.
    std::string out = dir.file("stdout"), err = dir.file("stderr");
    // The braces keep redirections inside `command` (such as 2>&1) apart
    // from the ones that collect the streams.
    int rc =
        system(("{ " + command + "\n} >" + shell_quote(out) + " 2>" + shell_quote(err)).c_str());
    // system returns -1 when it cannot start a shell; any other value is a wait status.
    r.status = rc == -1 ? -1 : exit_status(rc);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}

run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::string &input)
{
    temp_dir dir("toolkit-run");
    run_result r;
    if (dir.path().empty())
        return r;
    std::string out = dir.file("stdout"), err = dir.file("stderr");
    // With no slash, rfind gives npos, and npos + 1 wraps to 0, so a bare name stays whole.
    std::string name = program.substr(program.rfind('/') + 1);
    std::vector<char *> argv{name.data()};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return r;
    // In the child, a failed open, redirect or exec ends it with 127; _exit skips the atexit
    // handlers and stdio buffers copied from the parent.
    if (pid == 0) {
        int i = open(input.c_str(), O_RDONLY);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (i < 0 || o < 0 || e < 0 || dup2(i, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0)
            _exit(127);
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    int st = 0;
    // Waits again when a signal interrupts waitpid.
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR)
        ;
    r.status = exit_status(st);
    r.out = read_file(out);
    r.err = read_file(err);
    return r;
}
