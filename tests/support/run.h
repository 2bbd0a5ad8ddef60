// Runs a program or a shell command line and collects what it writes.
#pragma once

#include <string>
#include <vector>

struct run_result {
    int status = -1;  // exit status; -1 when it did not exit normally
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs `command` with /bin/sh; add " 2>&1" to it to get both streams in out.
run_result run_shell(const std::string &command);

// Runs `program` with `args`, no shell; argv[0] is the program's file name.
// Standard input is /dev/null unless `input` names a file.
run_result run_program(const std::string &program, const std::vector<std::string> &args,
                       const std::string &input = "/dev/null");

// `s` in single quotes for /bin/sh.
std::string shell_quote(const std::string &s);
