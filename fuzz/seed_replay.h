// Seed corpora of the fuzz targets, for the replay tests that run in every
// build. A target's seeds come from the test generators; they are kept in
// fuzz/seeds/<target>/ together with the inputs of past findings, and every
// file there is replayed through the target's entry.
//
//   FUZZ_SEEDS_WRITE=1 <replay test>   (re)writes the generated seeds there
//                                      (scripts/make-fuzz-seeds)
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

typedef int (*fuzz_entry)(const uint8_t *data, size_t size);

inline int fuzz_run(fuzz_entry entry, const std::string &input)
{
    return entry(reinterpret_cast<const uint8_t *>(input.data()), input.size());
}

// Runs the generated seeds, then every file of the target's corpus folder.
inline void replay_seeds(const char *target, const std::vector<std::string> &seeds,
                         fuzz_entry entry)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::path(TOOLKIT_FUZZ_SEEDS) / target;
    if (std::getenv("FUZZ_SEEDS_WRITE")) {
        fs::create_directories(dir);
        for (size_t i = 0; i < seeds.size(); i++) {
            char name[32];
            std::snprintf(name, sizeof name, "seed-%02zu", i);
            std::ofstream(dir / name, std::ios::binary) << seeds[i];
        }
    }
    for (const std::string &s : seeds)
        EXPECT_EQ(fuzz_run(entry, s), 0);
    std::error_code ec;
    size_t files = 0;
    for (const fs::directory_entry &e : fs::directory_iterator(dir, ec)) {
        std::ifstream in(e.path(), std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        SCOPED_TRACE(e.path().string());
        EXPECT_EQ(fuzz_run(entry, bytes), 0);
        files++;
    }
    EXPECT_GT(files, 0u) << "no corpus in " << dir;
}
