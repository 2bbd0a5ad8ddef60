/*
 * Whole-file helpers for tests, built on stdio and POSIX calls. read_file collects a file in 64
 * KiB chunks, write_file replaces a file and reports any failure, and temp_file creates a uniquely
 * named file under TMPDIR (or /tmp) that holds the given bytes.
 */
#include "support/files.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

std::string read_file(const std::string &path)
{
    std::string data;
    // A file that cannot be opened yields the empty string, so callers cannot tell a missing file
    // from an empty one.
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            data.append(buf, n);
        fclose(f);
    }
    return data;
}

std::vector<uint8_t> read_file_bytes(const std::string &path)
{
    std::string s = read_file(path);
    return std::vector<uint8_t>(s.begin(), s.end());
}

bool write_file(const std::string &path, std::string_view bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // fclose flushes buffered data, so a write error may only show up there; both results must
    // succeed.
    return fclose(f) == 0 && ok;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &bytes)
{
    return write_file(path,
                      std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

std::string temp_file(const std::string &content, const std::string &suffix)
{
    const char *dir = getenv("TMPDIR");
    std::string path = std::string(dir && *dir ? dir : "/tmp") + "/toolkit_test_XXXXXX" + suffix;
    // mkstemps fills the six X characters in place and keeps the last suffix.size() characters, so
    // the path still ends in ".y4m".
    int fd = mkstemps(&path[0], (int)suffix.size());
    if (fd < 0)
        abort();
    size_t done = 0;
    // write may accept fewer bytes than asked, so the loop resumes at done; any failure aborts the
    // process instead of leaving a partial file.
    while (done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0)
            abort();
        done += (size_t)n;
    }
    close(fd);
    return path;
}
