// A previous chain stage for filter tests: serves frames with given
// timestamps and records every request and release.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "quill_host.h"

struct fake_stage {
    std::vector<int64_t> pts;       // one entry per frame the stage has
    std::vector<int64_t> duration;  // empty: all 0
    int width = 4, height = 2;
    std::vector<std::string> calls;  // "get N", "release N", "free"
    std::map<int, int> held;         // frames delivered and not released
    int bad_releases = 0;            // releases of frames not held
    bool freed = false;
    frame_pic pic = {};

    fake_stage();
    ~fake_stage();
    // Makes this stage the chain head in *handle / *filter.
    void install(void **handle, filter_module *filter);
    int outstanding() const;
};

// The calls as one text, "get 0,release 0,...".
std::string joined(const std::vector<std::string> &calls);
