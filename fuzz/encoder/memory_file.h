// The fuzz input as a file in memory with a path, for readers that open
// files by name.
#ifndef QUILL_FUZZ_MEMORY_FILE_H
#define QUILL_FUZZ_MEMORY_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>

class memory_file {
public:
    memory_file(const uint8_t *data, size_t size);
    ~memory_file();
    memory_file(const memory_file &) = delete;
    memory_file &operator=(const memory_file &) = delete;

    bool ok() const { return fd_ >= 0; }
    // "/proc/self/fd/N": opening it gives a new descriptor at offset 0.
    const std::string &path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

#endif
