/*
 * Copies the fuzz input into an anonymous in-memory file that can be opened through its /proc
 * path.
 */
#include "memory_file.h"

#include <sys/mman.h>
#include <unistd.h>

memory_file::memory_file(const uint8_t *data, size_t size)
{
    fd_ = memfd_create("quill-fuzz", MFD_CLOEXEC);
    if (fd_ < 0)
        return;
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd_, data + done, size - done);
        // A zero or failed write drops the descriptor, so ok() reports false.
        if (n <= 0) {
            close(fd_);
            fd_ = -1;
            return;
        }
        done += static_cast<size_t>(n);
    }
    path_ = "/proc/self/fd/" + std::to_string(fd_);
}

memory_file::~memory_file()
{
    if (fd_ >= 0)
        close(fd_);
}
