// A sysfs tree held in memory: folders, files and symbolic links under a
// root that exists nowhere on disk. While installed, libnodescan scans it
// through its file-system calls, without touching the disk; `write_to`
// puts the same tree on disk, so that a scan of both can be compared.
//
// The tree is a flat table of entries, each naming its folder, found by
// (folder, name) through a hash index: a path is looked up one component
// at a time, as the kernel walks it, and making a tree of thousands of
// entries allocates nothing once the buffers of the trees before it are
// reused. One tree lives at a time.
#pragma once

#include <cstdint>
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
        index parent;         // the folder holding it
        uint32_t name, data;  // offsets in text_ of the name and of a file's
                              // content or a link's target, each followed by NUL
        uint32_t name_size, data_size;
    };
    friend struct mem_sysfs_ops;

    std::string_view name_of(index n) const
    {
        return {text_.data() + nodes_[n].name, nodes_[n].name_size};
    }
    std::string_view data_of(index n) const
    {
        return {text_.data() + nodes_[n].data, nodes_[n].data_size};
    }
    // Appends `s` and a NUL to text_; gives its offset.
    uint32_t keep(std::string_view s);
    // The entry `name` of folder `dir`, or `none`.
    index entry(index dir, std::string_view name) const;
    // What `path` names below the root, links not followed; `none` when
    // nothing is there.
    index lookup(std::string_view path) const;
    index add(index dir, std::string_view name, node::kind type, std::string_view data);
    // The folder `path` names below the root, made where missing; `none`
    // when a part of it is not a folder. An empty path is the root.
    index make_folders(std::string_view path);
    // The entries of folder `dir`, in name order.
    std::vector<index> entries_of(index dir) const;
    // Writes folder `dir` as `to`, the tree's root being `top`.
    bool write_folder(index dir, const std::string &to, const std::string &top) const;

    struct buffers {
        std::vector<node> nodes;
        std::string text;
        std::vector<index> slots;
        void swap_with(MemSysfs &fs);
    };
    static buffers &spare();

    static constexpr index none = UINT32_MAX;
    static constexpr index system_root = 0;  // "/", holding the root alone
    static constexpr index tree_root = 1;    // root()
    std::vector<node> nodes_;
    std::string text_;
    std::vector<index> slots_;  // the hash index: open addressing, a power of two in size
    // Scratch of a path's resolution.
    mutable std::vector<index> walk_;
    mutable std::string resolved_, rest_;
};
