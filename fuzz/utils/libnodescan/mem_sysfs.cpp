#include "mem_sysfs.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "nodescan_internal.h"

namespace {

const MemSysfs *installed;

// Splits "a/b/c" into its parts; every path handed in is already clean.
std::vector<std::string> parts(const std::string &path)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos)
            end = path.size();
        out.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::string parent_of(const std::string &abs)
{
    size_t slash = abs.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string() : abs.substr(0, slash);
}

}  // namespace

// The library's file-system calls answered from the installed tree.
struct mem_sysfs_ops {
    static const MemSysfs::node *find(const std::string &abs)
    {
        auto it = installed->nodes_.find(abs);
        return it == installed->nodes_.end() ? nullptr : &it->second;
    }

    // As realpath(3): every part must exist, links are followed (at most 40),
    // a part that is not a folder may only come last.
    static bool resolve_path(const char *path, std::string &out)
    {
        if (!path || path[0] != '/') {
            errno = EINVAL;
            return false;
        }
        std::string res;  // "" stands for "/"
        std::string rest = path;
        int links = 0;
        while (!rest.empty()) {
            size_t start = rest.find_first_not_of('/');
            if (start == std::string::npos)
                break;
            size_t end = rest.find('/', start);
            std::string part =
                rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
            rest = end == std::string::npos ? std::string() : rest.substr(end);
            if (part == ".")
                continue;
            if (part == "..") {
                res = parent_of(res);
                continue;
            }
            std::string cand = res + "/" + part;
            const MemSysfs::node *n = find(cand);
            // The root's ancestors are folders that hold nothing else.
            const std::string root = MemSysfs::root();
            bool ancestor = !n && cand.size() < root.size() &&
                            root.compare(0, cand.size(), cand) == 0 && root[cand.size()] == '/';
            if (!n && !ancestor) {
                errno = ENOENT;
                return false;
            }
            if (n && n->type == MemSysfs::node::link) {
                if (++links > 40) {
                    errno = ELOOP;
                    return false;
                }
                if (n->data.empty()) {
                    errno = ENOENT;
                    return false;
                }
                if (n->data[0] == '/')
                    res.clear();
                rest = n->data + (rest.empty() ? "" : "/" + rest);
                continue;
            }
            if (n && n->type == MemSysfs::node::file && !rest.empty()) {
                errno = ENOTDIR;
                return false;
            }
            res = cand;
            if (res.size() >= PATH_MAX) {
                errno = ENAMETOOLONG;
                return false;
            }
        }
        out = res.empty() ? "/" : res;
        return true;
    }

    static char *resolve(const char *path, char *resolved)
    {
        std::string out;
        if (!resolve_path(path, out))
            return nullptr;
        std::memcpy(resolved, out.c_str(), out.size() + 1);
        return resolved;
    }

    static FILE *open_file(const char *path)
    {
        std::string abs;
        if (!resolve_path(path, abs))
            return nullptr;
        const MemSysfs::node *n = find(abs);
        if (!n || n->type != MemSysfs::node::file) {
            errno = n ? EISDIR : ENOENT;
            return nullptr;
        }
        if (n->data.empty())
            return std::fopen("/dev/null", "r");
        return fmemopen(const_cast<char *>(n->data.data()), n->data.size(), "r");
    }

    struct listing {
        std::vector<std::string> names;
        size_t next = 0;
    };

    static void *open_dir(const char *path)
    {
        std::string abs;
        if (!resolve_path(path, abs))
            return nullptr;
        const MemSysfs::node *n = find(abs);
        if (!n || n->type != MemSysfs::node::folder) {
            errno = n ? ENOTDIR : ENOENT;
            return nullptr;
        }
        auto *l = new listing;
        l->names = {".", ".."};
        const std::string prefix = abs + "/";
        for (auto it = installed->nodes_.lower_bound(prefix);
             it != installed->nodes_.end() && it->first.compare(0, prefix.size(), prefix) == 0;
             ++it)
            if (it->first.find('/', prefix.size()) == std::string::npos)
                l->names.push_back(it->first.substr(prefix.size()));
        return l;
    }

    static const char *read_dir(void *dir)
    {
        auto *l = static_cast<listing *>(dir);
        return l->next < l->names.size() ? l->names[l->next++].c_str() : nullptr;
    }

    static void close_dir(void *dir) { delete static_cast<listing *>(dir); }
};

MemSysfs::MemSysfs()
{
    nodes_[root()] = {node::folder, {}};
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

bool MemSysfs::folder(const std::string &path)
{
    std::string abs = root();
    std::vector<std::string> missing;
    for (const std::string &p : parts(path)) {
        abs += "/" + p;
        auto it = nodes_.find(abs);
        if (it == nodes_.end())
            missing.push_back(abs);
        else if (it->second.type != node::folder)
            return false;
    }
    for (const std::string &m : missing)
        nodes_[m] = {node::folder, {}};
    return true;
}

bool MemSysfs::file(const std::string &path, const std::string &content)
{
    std::string abs = std::string(root()) + "/" + path;
    auto it = nodes_.find(abs);
    if (it != nodes_.end() && it->second.type != node::file)
        return false;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && !folder(path.substr(0, slash)))
        return false;
    nodes_[abs] = {node::file, content};
    return true;
}

bool MemSysfs::link(const std::string &path, const std::string &target)
{
    std::string abs = std::string(root()) + "/" + path;
    if (nodes_.count(abs))
        return false;
    size_t slash = path.rfind('/');
    if (slash != std::string::npos && !folder(path.substr(0, slash)))
        return false;
    nodes_[abs] = {node::link, target};
    return true;
}

bool MemSysfs::write_to(const std::string &dir) const
{
    namespace fs = std::filesystem;
    const std::string from = root();
    std::error_code ec;
    // Map order puts every folder before what it holds.
    for (const auto &[abs, n] : nodes_) {
        const std::string to = dir + abs.substr(from.size());
        switch (n.type) {
        case node::folder:
            fs::create_directory(to, ec);
            break;
        case node::file:
            std::ofstream(to, std::ios::binary) << n.data;
            break;
        case node::link: {
            std::string target = n.data;
            if (target.compare(0, from.size() + 1, from + "/") == 0 || target == from)
                target = dir + target.substr(from.size());
            fs::create_symlink(target, to, ec);
            break;
        }
        }
        if (ec)
            return false;
    }
    return true;
}
