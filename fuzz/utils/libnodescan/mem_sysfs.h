// A sysfs tree held in memory: folders, files and symbolic links under a
// root that exists nowhere on disk. While installed, libnodescan scans it
// through its file-system calls, without touching the disk; `write_to`
// puts the same tree on disk, so that a scan of both can be compared.
//
// The tree is kept as folders holding their entries by name, so a path is
// looked up one component at a time, as the kernel walks it: no lookup
// builds or compares whole paths.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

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
    typedef uint32_t index;
    struct node {
        enum kind { folder, file, link } type;
        std::string data;                                   // a file's content, a link's target
        std::map<std::string, index, std::less<>> entries;  // a folder's, by name
    };
    friend struct mem_sysfs_ops;

    // The entry `name` of folder `dir`, or `none`.
    index entry(index dir, std::string_view name) const;
    // What `path` names below the root, links not followed; `none` when
    // nothing is there.
    index lookup(std::string_view path) const;
    index add(index dir, const std::string &name, node::kind type, const std::string &data);
    // The folder `path` names below the root, made where missing; `none`
    // when a part of it is not a folder. An empty path is the root.
    index make_folders(std::string_view path);
    // Writes folder `dir` as `to`, the tree's root being `top`.
    bool write_folder(index dir, const std::string &to, const std::string &top) const;

    static constexpr index none = UINT32_MAX;
    static constexpr index system_root = 0;  // "/", holding the root alone
    static constexpr index tree_root = 1;    // root()
    std::vector<node> nodes_;                // by index; a folder's entries give theirs
    // Scratch of a path's resolution.
    mutable std::vector<index> walk_;
    mutable std::string resolved_, rest_;
};
