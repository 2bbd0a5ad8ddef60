// A sysfs tree held in memory: folders, files and symbolic links under a
// root that exists nowhere on disk. While installed, libnodescan scans it
// through its file-system calls, without touching the disk; `write_to`
// puts the same tree on disk, so that a scan of both can be compared.
#pragma once

#include <map>
#include <string>

class MemSysfs {
public:
    MemSysfs();
    ~MemSysfs();
    MemSysfs(const MemSysfs &) = delete;
    MemSysfs &operator=(const MemSysfs &) = delete;

    static const char *root() { return "/mem-sysfs"; }

    // The calls below fail (false, nothing changed) where the tree cannot
    // take them: a file or a link where a folder is wanted, a name taken.
    // Paths are relative to the root, without empty, "." or ".." parts.
    bool folder(const std::string &path);
    bool file(const std::string &path, const std::string &content);
    bool link(const std::string &path, const std::string &target);

    // Makes the tree under `dir` (an existing empty folder); absolute link
    // targets below root() are moved below `dir`.
    bool write_to(const std::string &dir) const;

private:
    struct node {
        enum kind { folder, file, link } type;
        std::string data;  // a file's content, a link's target
    };
    friend struct mem_sysfs_ops;
    std::map<std::string, node> nodes_;  // by absolute path; the root included
};
