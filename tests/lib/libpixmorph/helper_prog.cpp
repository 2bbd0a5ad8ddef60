// A decompressor program for the helper tests. Its behaviour is chosen by
// the name it is started under (the library passes no arguments):
//   pmh-echo  answers each request with its 16-byte header and its data
//   pmh-neg   answers -1 to odd-numbered requests, like pmh-echo otherwise
//   pmh-zero  answers 0
//   pmh-big   answers twice the data (the data, then the data again)
//   pmh-exit  exits at once without reading
//   pmh-slow  waits 30 ms, then writes the echo answer a few bytes at a time
//   pmh-fds   answers with the number of descriptors it has open above 2
//   pmh-deaf  like pmh-echo, ignores SIGTERM; exits when its input closes,
//             leaving a file pmh-deaf.exited next to its own path
//   pmh-stubborn  like pmh-deaf, but stays after its input closes
//   pmh-mute  reads nothing, answers nothing
//   pmh-stall answers half of the echo answer, then nothing more
//   pmh-liar  announces 16 MiB and sends none of it
#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

bool read_all(void *buf, size_t n)
{
    char *p = static_cast<char *>(buf);
    while (n > 0) {
        ssize_t r = read(0, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool write_all(const void *buf, size_t n, size_t chunk = 0)
{
    const char *p = static_cast<const char *>(buf);
    while (n > 0) {
        size_t want = chunk && chunk < n ? chunk : n;
        ssize_t r = write(1, p, want);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
        if (chunk) {
            const timespec gap = {0, 1000000};
            nanosleep(&gap, nullptr);
        }
    }
    return true;
}

int count_fds_above_2()
{
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    if (!d)
        return -1;
    while (dirent *e = readdir(d)) {
        int fd = std::atoi(e->d_name);
        if (e->d_name[0] != '.' && fd > 2 && fd != dirfd(d))
            n++;
    }
    closedir(d);
    return n;
}

}  // namespace

int main(int, char **argv)
{
    // Never outlive a test run, whatever the client does.
    alarm(60);
    std::string mode = argv[0];
    mode = mode.substr(mode.rfind('/') + 1);
    if (mode == "pmh-exit")
        return 0;
    if (mode == "pmh-deaf" || mode == "pmh-stubborn")
        signal(SIGTERM, SIG_IGN);
    if (mode == "pmh-mute")
        for (;;)
            pause();
    int request[4];
    for (long frame = 1; read_all(request, sizeof request); frame++) {
        std::vector<char> data(static_cast<size_t>(request[3] > 0 ? request[3] : 0));
        if (!read_all(data.data(), data.size()))
            return 1;
        std::vector<char> answer(sizeof request + data.size());
        std::memcpy(answer.data(), request, sizeof request);
        if (!data.empty())
            std::memcpy(answer.data() + sizeof request, data.data(), data.size());
        int r = static_cast<int>(answer.size());
        bool ok;
        if (mode == "pmh-neg" && frame % 2 == 1) {
            r = -1;
            ok = write_all(&r, sizeof r);
        } else if (mode == "pmh-zero") {
            r = 0;
            ok = write_all(&r, sizeof r);
        } else if (mode == "pmh-big") {
            r = static_cast<int>(2 * data.size());
            ok = write_all(&r, sizeof r) && write_all(data.data(), data.size()) &&
                 write_all(data.data(), data.size());
        } else if (mode == "pmh-fds") {
            int n = count_fds_above_2();
            r = sizeof n;
            ok = write_all(&r, sizeof r) && write_all(&n, sizeof n);
        } else if (mode == "pmh-stall") {
            if (write_all(&r, sizeof r) && write_all(answer.data(), answer.size() / 2))
                for (;;)
                    pause();
            ok = false;
        } else if (mode == "pmh-liar") {
            r = 16 << 20;
            ok = write_all(&r, sizeof r);
        } else if (mode == "pmh-slow") {
            const timespec wait = {0, 30000000};
            nanosleep(&wait, nullptr);
            ok = write_all(&r, sizeof r, 1) && write_all(answer.data(), answer.size(), 7);
        } else {
            ok = write_all(&r, sizeof r) && write_all(answer.data(), answer.size());
        }
        if (!ok)
            return 1;
    }
    if (mode == "pmh-stubborn")
        for (;;)
            pause();
    if (mode == "pmh-deaf") {
        const std::string marker = std::string(argv[0]) + ".exited";
        FILE *f = std::fopen(marker.c_str(), "w");
        if (f)
            std::fclose(f);
    }
    return 0;
}
