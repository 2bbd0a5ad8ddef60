/*
 * Builds an in-memory file tree and installs it as libnodescan's file-system backend. Construction
 * registers callbacks that resolve paths, open files and list folders from the tree, and
 * destruction removes them. Nodes live in one vector, with names and contents stored as
 * NUL-terminated strings in a single text buffer. An open-addressed hash table maps a parent and a
 * name to a node. The buffers of a destroyed tree are parked in a static spare so that the next
 * tree reuses their capacity. write_to copies the tree onto a real folder.
 */
#include "mem_sysfs.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "nodescan_internal.h"

namespace {

// The tree the callbacks answer from: set by the constructor and cleared by the destructor.
const MemSysfs *installed;

// The parts of a clean relative path, one after the other.
struct parts {
    std::string_view rest;
    // Splits at the first slash: "a/b" yields "a", then "b", then false. "a//b" yields an empty
    // part between them.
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
        // Callbacks are reached only while a tree is installed, so this pointer is set.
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
            // Runs of slashes are skipped, so "//a///b" reads as a and b.
            size_t start = rest.find_first_not_of('/', pos);
            if (start == std::string::npos)
                break;
            size_t end = rest.find('/', start);
            pos = end == std::string::npos ? rest.size() : end;
            const std::string_view part(rest.data() + start, pos - start);
            const bool more = pos < rest.size();
            if (part == ".")
                continue;
            // At the top ".." stays put, as "/.." does for realpath; otherwise it drops the last
            // folder and trims res back to its previous slash.
            if (part == "..") {
                if (walk.size() > 1) {
                    walk.pop_back();
                    res.resize(res.rfind('/'));
                }
                continue;
            }
            // The part is looked up in the folder on top of the walk.
            const index n = fs.entry(walk.back(), part);
            if (n == MemSysfs::none) {
                errno = ENOENT;
                return MemSysfs::none;
            }
            const node &nd = fs.nodes_[n];
            const std::string_view data = fs.data_of(n);
            if (nd.type == node::link) {
                if (++links > 40) {
                    errno = ELOOP;
                    return MemSysfs::none;
                }
                if (data.empty()) {
                    errno = ENOENT;
                    return MemSysfs::none;
                }
                // An absolute target restarts from the root; a relative one resolves from the
                // link's folder, which is still on top of the walk.
                if (data[0] == '/') {
                    walk.resize(1);
                    res.clear();
                }
                // The target replaces what was read, followed by the unread rest. A link b -> "/x"
                // met in "/a/b/c" leaves rest "/x//c", and the doubled slash is skipped.
                std::string followed(data);
                if (more)
                    followed.append("/").append(rest, pos);
                rest.swap(followed);
                pos = 0;
                continue;
            }
            // A file may come only last; links are replaced before this, so only folders and a
            // final file reach the walk.
            if (nd.type == node::file && more) {
                errno = ENOTDIR;
                return MemSysfs::none;
            }
            walk.push_back(n);
            res += '/';
            res += part;
            // Checked after each append, so a path of PATH_MAX bytes or more fails before it can
            // overflow `resolved`.
            if (res.size() >= PATH_MAX) {
                errno = ENAMETOOLONG;
                return MemSysfs::none;
            }
        }
        if (resolved) {
            // An empty res means the root; the copy includes the terminating NUL.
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
        // An empty file is read from /dev/null, giving end of file at once.
        if (!nd.data_size)
            return std::fopen("/dev/null", "r");
        // The stream reads straight from text_, so the tree must not grow while a stream is open.
        return fmemopen(const_cast<char *>(installed->text_.data() + nd.data), nd.data_size, "r");
    }

    // ".", "..", then the folder's entries in name order.
    struct listing {
        std::vector<index> entries;
        size_t next = 0;
        // Counts how many of "." and ".." have been returned.
        int dots = 0;
    };

    static void *open_dir(const char *path)
    {
        const index n = resolve_path(path, nullptr);
        if (n == MemSysfs::none)
            return nullptr;
        if (installed->nodes_[n].type != node::folder) {
            errno = ENOTDIR;
            return nullptr;
        }
        // The entries are taken at open, so nodes added later do not show. The caller frees the
        // listing with close_dir.
        return new listing{installed->entries_of(n)};
    }

    static const char *read_dir(void *dir)
    {
        auto *l = static_cast<listing *>(dir);
        if (l->dots < 2)
            return l->dots++ ? ".." : ".";
        if (l->next == l->entries.size())
            return nullptr;
        // keep ended every name with a NUL, so the offset serves as a C string.
        return installed->text_.data() + installed->nodes_[l->entries[l->next++]].name;
    }

    static void close_dir(void *dir) { delete static_cast<listing *>(dir); }
};

namespace {

// FNV-1a over the name, with the parent index XORed into the offset basis so that equal names in
// different folders hash apart.
uint32_t hash(uint32_t parent, std::string_view name)
{
    uint32_t h = 2166136261u ^ parent;
    for (char c : name)
        h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    return h;
}

}  // namespace

MemSysfs::MemSysfs()
{
    // Takes over the spare buffers; the clears below keep their capacity.
    spare().swap_with(*this);
    nodes_.clear();
    text_.clear();
    // At least 1024 slots, always a power of two, which the masking in entry and add needs.
    slots_.assign(std::max<size_t>(slots_.size(), 1024), none);
    // Node 0 is a placeholder folder with no parent. Node loops start at 1 and it never takes a
    // slot.
    nodes_.push_back({node::folder, none, keep(""), keep(""), 0, 0});
    // Adds the tree's root folder under system_root, named by root() past its first character.
    add(system_root, root() + 1, node::folder, {});
    // From here libnodescan reads this tree; the ops table is static so it outlives the
    // constructor.
    installed = this;
    static const nodescan_fs_ops ops = {mem_sysfs_ops::resolve, mem_sysfs_ops::open_file,
                                        mem_sysfs_ops::open_dir, mem_sysfs_ops::read_dir,
                                        mem_sysfs_ops::close_dir};
    nodescan_set_fs_ops(&ops);
    nodescan_set_sysfs_root(root());
}

MemSysfs::~MemSysfs()
{
    // Parks this tree's buffers as the spare for the next tree, then unregisters the callbacks.
    spare().swap_with(*this);
    nodescan_set_fs_ops(nullptr);
    nodescan_set_sysfs_root(nullptr);
    installed = nullptr;
}

// The buffers of the last tree, kept for the next: their capacity stays.
MemSysfs::buffers &MemSysfs::spare()
{
    static buffers b;
    return b;
}

void MemSysfs::buffers::swap_with(MemSysfs &fs)
{
    nodes.swap(fs.nodes_);
    text.swap(fs.text_);
    slots.swap(fs.slots_);
}

// Returns the offset of s in text_. Offsets stay valid as text_ grows, which pointers would not.
uint32_t MemSysfs::keep(std::string_view s)
{
    const auto at = static_cast<uint32_t>(text_.size());
    text_ += s;
    text_ += '\0';
    return at;
}

// Linear probing from the hash slot until a match or an empty slot. add keeps the table at most
// half full, so an empty slot always ends a miss.
MemSysfs::index MemSysfs::entry(index dir, std::string_view name) const
{
    const size_t mask = slots_.size() - 1;
    for (size_t i = hash(dir, name) & mask;; i = (i + 1) & mask) {
        const index n = slots_[i];
        if (n == none)
            return none;
        if (nodes_[n].parent == dir && name_of(n) == name)
            return n;
    }
}

MemSysfs::index MemSysfs::add(index dir, std::string_view name, node::kind type,
                              std::string_view data)
{
    const auto n = static_cast<index>(nodes_.size());
    const uint32_t name_at = keep(name), data_at = keep(data);
    nodes_.push_back({type, dir, name_at, data_at, static_cast<uint32_t>(name.size()),
                      static_cast<uint32_t>(data.size())});
    // At most half the slots taken: the index doubles before that.
    if (2 * nodes_.size() > slots_.size()) {
        // Rebuilds at double size and reinserts every node from 1, the new one included. With 1024
        // slots the rebuild happens when nodes_ reaches 513 entries, placeholder included.
        slots_.assign(2 * slots_.size(), none);
        for (index m = 1; m < nodes_.size(); m++)
            for (size_t i = hash(nodes_[m].parent, name_of(m)) & (slots_.size() - 1);;
                 i = (i + 1) & (slots_.size() - 1))
                if (slots_[i] == none) {
                    slots_[i] = m;
                    break;
                }
        return n;
    }
    for (size_t i = hash(dir, name) & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1))
        if (slots_[i] == none) {
            slots_[i] = n;
            break;
        }
    return n;
}

// Scans every node, so a listing costs the whole tree; names sort in byte order.
std::vector<MemSysfs::index> MemSysfs::entries_of(index dir) const
{
    std::vector<index> out;
    for (index n = 1; n < nodes_.size(); n++)
        if (nodes_[n].parent == dir)
            out.push_back(n);
    std::sort(out.begin(), out.end(), [this](index a, index b) { return name_of(a) < name_of(b); });
    return out;
}

// Walks from tree_root without following links; a missing part gives none, and an empty path gives
// tree_root.
MemSysfs::index MemSysfs::lookup(std::string_view path) const
{
    index at = tree_root;
    std::string_view part;
    for (parts p{path}; at != none && p.next(part);)
        at = entry(at, part);
    return at;
}

// Creates missing folders along the path. Once one part is created, every later part is new too.
MemSysfs::index MemSysfs::make_folders(std::string_view path)
{
    index at = tree_root;
    std::string_view part;
    for (parts p{path}; p.next(part);) {
        index n = entry(at, part);
        if (n == none)
            n = add(at, part, node::folder, {});
        else if (nodes_[n].type != node::folder)
            return none;  // only parts already there were looked at: nothing made
        at = n;
    }
    return at;
}

bool MemSysfs::folder(const std::string &path) { return make_folders(path) != none; }

// An existing file gets its new content appended to text_, and the old bytes stay in place unused.
// A folder or link at the path refuses.
bool MemSysfs::file(const std::string &path, const std::string &content)
{
    const index n = lookup(path);
    if (n != none) {
        if (nodes_[n].type != node::file)
            return false;
        nodes_[n].data = keep(content);
        nodes_[n].data_size = static_cast<uint32_t>(content.size());
        return true;
    }
    // Without a slash the entry goes straight under tree_root; npos + 1 wraps to 0, so substr
    // takes the whole path.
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
    // Any existing entry refuses. The target is stored as given and resolved only when read.
    if (lookup(path) != none)
        return false;
    const size_t slash = path.rfind('/');
    const index dir = slash == std::string::npos
                          ? tree_root
                          : make_folders(std::string_view(path).substr(0, slash));
    if (dir == none)
        return false;
    add(dir, std::string_view(path).substr(slash + 1), node::link, target);
    return true;
}

// Recreates the folder's entries under `to`, recursing into folders. Link targets under root() are
// moved under `top`: with root "/r" and top "/out", "/r/a" becomes "/out/a".
bool MemSysfs::write_folder(index dir, const std::string &to, const std::string &top) const
{
    namespace fs = std::filesystem;
    const std::string from = root();
    for (const index n : entries_of(dir)) {
        const node &nd = nodes_[n];
        const std::string path = to + "/" + std::string(name_of(n));
        std::error_code ec;
        switch (nd.type) {
        case node::folder:
            fs::create_directory(path, ec);
            if (ec || !write_folder(n, path, top))
                return false;
            break;
        case node::file:
            std::ofstream(path, std::ios::binary) << data_of(n);
            break;
        case node::link: {
            std::string target(data_of(n));
            // The comparison covers root plus a slash, so "/rx" is not taken as inside "/r".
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

// Top is the destination itself, so rewritten links point into the copy.
bool MemSysfs::write_to(const std::string &dir) const { return write_folder(tree_root, dir, dir); }
