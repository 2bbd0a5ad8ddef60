#include "mem_sysfs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "nodescan_internal.h"

namespace {

const MemSysfs *installed;

// The parts of a clean relative path, one after the other.
struct parts {
    std::string_view rest;
    bool next(std::string_view &part)
    {
        if (rest.empty())
            return false;
        size_t slash = rest.find('/');
        part = rest.substr(0, slash);
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        return true;
    }
};

}  // namespace

// The library's file-system calls answered from the installed tree.
struct mem_sysfs_ops {
    typedef MemSysfs::index index;
    typedef MemSysfs::node node;

    // As realpath(3): every part must exist, links are followed (at most 40),
    // a part that is not a folder may only come last. Gives the node, and
    // the path in `resolved` (PATH_MAX bytes) unless that is NULL; `none`
    // with errno set when the path does not resolve.
    static index resolve_path(const char *path, char *resolved)
    {
        if (!path || path[0] != '/') {
            errno = EINVAL;
            return MemSysfs::none;
        }
        const MemSysfs &fs = *installed;
        // Scratch kept across calls: a walk allocates nothing once warm.
        std::vector<index> &walk = fs.walk_;  // the folders from "/" down
        std::string &res = fs.resolved_;      // "" stands for "/"
        std::string &rest = fs.rest_;
        walk.assign(1, MemSysfs::system_root);
        res.clear();
        rest = path;
        size_t pos = 0;
        int links = 0;
        for (;;) {
            size_t start = rest.find_first_not_of('/', pos);
            if (start == std::string::npos)
                break;
            size_t end = rest.find('/', start);
            pos = end == std::string::npos ? rest.size() : end;
            const std::string_view part(rest.data() + start, pos - start);
            const bool more = pos < rest.size();
            if (part == ".")
                continue;
            if (part == "..") {
                if (walk.size() > 1) {
                    walk.pop_back();
                    res.resize(res.rfind('/'));
                }
                continue;
            }
            const index n = fs.entry(walk.back(), part);
            if (n == MemSysfs::none) {
                errno = ENOENT;
                return MemSysfs::none;
            }
            const node &nd = fs.nodes_[n];
            if (nd.type == node::link) {
                if (++links > 40) {
                    errno = ELOOP;
                    return MemSysfs::none;
                }
                if (nd.data.empty()) {
                    errno = ENOENT;
                    return MemSysfs::none;
                }
                if (nd.data[0] == '/') {
                    walk.resize(1);
                    res.clear();
                }
                std::string followed = nd.data;
                if (more)
                    followed.append("/").append(rest, pos);
                rest.swap(followed);
                pos = 0;
                continue;
            }
            if (nd.type == node::file && more) {
                errno = ENOTDIR;
                return MemSysfs::none;
            }
            walk.push_back(n);
            res += '/';
            res += part;
            if (res.size() >= PATH_MAX) {
                errno = ENAMETOOLONG;
                return MemSysfs::none;
            }
        }
        if (resolved) {
            if (res.empty())
                std::strcpy(resolved, "/");
            else
                std::memcpy(resolved, res.c_str(), res.size() + 1);
        }
        return walk.back();
    }

    static char *resolve(const char *path, char *resolved)
    {
        return resolve_path(path, resolved) == MemSysfs::none ? nullptr : resolved;
    }

    static FILE *open_file(const char *path)
    {
        const index n = resolve_path(path, nullptr);
        if (n == MemSysfs::none)
            return nullptr;
        const node &nd = installed->nodes_[n];
        if (nd.type != node::file) {
            errno = EISDIR;
            return nullptr;
        }
        if (nd.data.empty())
            return std::fopen("/dev/null", "r");
        return fmemopen(const_cast<char *>(nd.data.data()), nd.data.size(), "r");
    }

    // ".", "..", then the folder's entries in name order.
    struct listing {
        const node *dir;
        decltype(node::entries)::const_iterator next;
        int dots = 0;
    };

    static void *open_dir(const char *path)
    {
        const index n = resolve_path(path, nullptr);
        if (n == MemSysfs::none)
            return nullptr;
        const node &nd = installed->nodes_[n];
        if (nd.type != node::folder) {
            errno = ENOTDIR;
            return nullptr;
        }
        return new listing{&nd, nd.entries.begin()};
    }

    static const char *read_dir(void *dir)
    {
        auto *l = static_cast<listing *>(dir);
        if (l->dots < 2)
            return l->dots++ ? ".." : ".";
        if (l->next == l->dir->entries.end())
            return nullptr;
        return (l->next++)->first.c_str();
    }

    static void close_dir(void *dir) { delete static_cast<listing *>(dir); }
};

MemSysfs::MemSysfs()
{
    nodes_.reserve(256);
    nodes_.push_back({node::folder, {}, {}});
    add(system_root, root() + 1, node::folder, {});
    installed = this;
    static const nodescan_fs_ops ops = {mem_sysfs_ops::resolve, mem_sysfs_ops::open_file,
                                        mem_sysfs_ops::open_dir, mem_sysfs_ops::read_dir,
                                        mem_sysfs_ops::close_dir};
    nodescan_set_fs_ops(&ops);
    nodescan_set_sysfs_root(root());
}

MemSysfs::~MemSysfs()
{
    nodescan_set_fs_ops(nullptr);
    nodescan_set_sysfs_root(nullptr);
    installed = nullptr;
}

MemSysfs::index MemSysfs::entry(index dir, std::string_view name) const
{
    const auto &entries = nodes_[dir].entries;
    auto it = entries.find(name);
    return it == entries.end() ? none : it->second;
}

MemSysfs::index MemSysfs::add(index dir, const std::string &name, node::kind type,
                              const std::string &data)
{
    const index n = static_cast<index>(nodes_.size());
    nodes_.push_back({type, data, {}});
    nodes_[dir].entries.emplace(name, n);
    return n;
}

MemSysfs::index MemSysfs::lookup(std::string_view path) const
{
    index at = tree_root;
    std::string_view part;
    for (parts p{path}; at != none && p.next(part);)
        at = entry(at, part);
    return at;
}

MemSysfs::index MemSysfs::make_folders(std::string_view path)
{
    index at = tree_root;
    std::string_view part;
    for (parts p{path}; p.next(part);) {
        index n = entry(at, part);
        if (n == none)
            n = add(at, std::string(part), node::folder, {});
        else if (nodes_[n].type != node::folder)
            return none;  // only parts already there were looked at: nothing made
        at = n;
    }
    return at;
}

bool MemSysfs::folder(const std::string &path) { return make_folders(path) != none; }

bool MemSysfs::file(const std::string &path, const std::string &content)
{
    const index n = lookup(path);
    if (n != none) {
        if (nodes_[n].type != node::file)
            return false;
        nodes_[n].data = content;
        return true;
    }
    const size_t slash = path.rfind('/');
    const index dir = slash == std::string::npos
                          ? tree_root
                          : make_folders(std::string_view(path).substr(0, slash));
    if (dir == none)
        return false;
    add(dir, path.substr(slash + 1), node::file, content);
    return true;
}

bool MemSysfs::link(const std::string &path, const std::string &target)
{
    if (lookup(path) != none)
        return false;
    const size_t slash = path.rfind('/');
    const index dir = slash == std::string::npos
                          ? tree_root
                          : make_folders(std::string_view(path).substr(0, slash));
    if (dir == none)
        return false;
    add(dir, path.substr(slash + 1), node::link, target);
    return true;
}

bool MemSysfs::write_folder(index dir, const std::string &to, const std::string &top) const
{
    namespace fs = std::filesystem;
    const std::string from = root();
    for (const auto &[name, n] : nodes_[dir].entries) {
        const node &nd = nodes_[n];
        const std::string path = to + "/" + name;
        std::error_code ec;
        switch (nd.type) {
        case node::folder:
            fs::create_directory(path, ec);
            if (ec || !write_folder(n, path, top))
                return false;
            break;
        case node::file:
            std::ofstream(path, std::ios::binary) << nd.data;
            break;
        case node::link: {
            std::string target = nd.data;
            if (target.compare(0, from.size() + 1, from + "/") == 0 || target == from)
                target = top + target.substr(from.size());
            fs::create_symlink(target, path, ec);
            break;
        }
        }
        if (ec)
            return false;
    }
    return true;
}

bool MemSysfs::write_to(const std::string &dir) const { return write_folder(tree_root, dir, dir); }
