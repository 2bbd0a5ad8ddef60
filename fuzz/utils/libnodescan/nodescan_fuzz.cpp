#include "nodescan_fuzz.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "get_media_devices.h"
#include "mem_sysfs.h"
#include "nodescan_internal.h"

namespace {

const int max_commands = 40;
const char *const classes[] = {"video4linux", "sound", "dvb", "misc"};

struct input {
    const uint8_t *p;
    size_t left;
    bool empty() const { return !left; }
    uint8_t byte()
    {
        if (!left)
            return 0;
        left--;
        return *p++;
    }
    std::string text()
    {
        size_t n = byte() % 128;
        if (n > left)
            n = left;
        std::string s(reinterpret_cast<const char *>(p), n);
        p += n;
        left -= n;
        return s;
    }
};

// A relative path below the tree from any bytes.
std::string clean_path(const std::string &raw)
{
    std::string out;
    out.reserve(raw.size());
    for (size_t start = 0; start < raw.size();) {
        size_t end = std::min(raw.find('/', start), raw.size());
        const std::string_view part(raw.data() + start, end - start);
        if (!part.empty() && part != "." && part != "..") {
            if (!out.empty())
                out += '/';
            const size_t at = out.size();
            out += part;
            std::replace(out.begin() + static_cast<std::ptrdiff_t>(at), out.end(), '\0', '_');
        }
        start = end + 1;
    }
    return out.empty() ? "x" : out;
}

std::string clean_name(const std::string &raw)
{
    std::string s = raw;
    for (char &c : s)
        if (c == '/' || !c)
            c = '_';
    return s.empty() || s == "." || s == ".." ? "x" + s : s;
}

void build(MemSysfs &sysfs, input &in)
{
    // A command the tree so far cannot take (a file where a folder is
    // wanted, a name taken) is skipped.
    for (int n = 0; n < max_commands && !in.empty(); n++) {
        uint8_t op = in.byte();
        const std::string cls = std::string("class/") + classes[(op >> 2) & 3];
        std::string a = in.text(), b = in.text();
        switch (op & 3) {
        case 0: {
            std::string path = "devices/" + clean_path(a);
            if (sysfs.folder(path))
                sysfs.file(path + "/modalias", b + "\n");
            break;
        }
        case 1: {
            // As the kernel makes them: the class entry links to the
            // node's folder by a relative path.
            std::string path = clean_path(a);
            std::string name = path.substr(path.rfind('/') + 1);
            if (sysfs.folder("devices/" + path) && sysfs.file("devices/" + path + "/uevent", b))
                sysfs.link(cls + "/" + name, "../../devices/" + path);
            break;
        }
        case 2:
            // A link's target is a C string: no NUL in it.
            std::replace(b.begin(), b.end(), '\0', '_');
            sysfs.link(cls + "/" + clean_name(a), b.empty() ? std::string("x") : b);
            break;
        default:
            sysfs.file(clean_path(a), b);
            break;
        }
    }
}

const device_type query_types[] = {MEDIA_V4L_VIDEO, MEDIA_V4L_VBI,      MEDIA_SND_CAP,
                                   MEDIA_SND_OUT,   MEDIA_DVB_FRONTEND, NONE};

// Runs every query on every entry and returns the list as lines, sorted,
// virtual device numbers left out (they follow the order of the folder
// listing).
std::vector<std::string> query(void *list)
{
    std::vector<std::string> lines;
    std::set<std::pair<int, int>> walked;
    unsigned count = nodescan_count(list);
    for (unsigned i = 0; i < count; i++) {
        nodescan_entry_view v;
        if (nodescan_entry_at(list, i, &v) || !v.device || !v.node)
            std::abort();
        for (device_type want : query_types) {
            if (want == NONE)
                continue;
            // Each answer comes after the one before: the walk ends.
            unsigned steps = 0;
            for (const char *d = get_associated_device(list, nullptr, want, v.node, v.type); d;
                 d = get_associated_device(list, d, want, v.node, v.type))
                if (++steps > count)
                    std::abort();
            // This walk depends on the types alone: once for each pair.
            if (!walked.insert({v.type, want}).second)
                continue;
            steps = 0;
            for (const char *d = get_not_associated_device(list, nullptr, v.type, want); d;
                 d = get_not_associated_device(list, d, v.type, want))
                if (++steps > count)
                    std::abort();
        }
        std::string device = v.device;
        if (device.rfind("virtual", 0) == 0)
            device = "virtual";
        lines.push_back(device + " " + v.node + " " + media_device_type(v.type) + " " +
                        nodescan_bus_name(v.bus) + " " + std::to_string(v.major) + ":" +
                        std::to_string(v.minor) + " " + (v.path ? v.path : "-"));
    }
    std::sort(lines.begin(), lines.end());
    nodescan_entry_view past;
    if (nodescan_entry_at(list, count, &past) != -1)
        std::abort();
    // The listing, with standard output sent nowhere meanwhile.
    std::fflush(stdout);
    int saved = dup(1);
    FILE *null = std::fopen("/dev/null", "w");
    if (saved >= 0 && null && dup2(fileno(null), 1) >= 0) {
        display_media_devices(list);
        std::fflush(stdout);
        dup2(saved, 1);
    }
    if (null)
        std::fclose(null);
    if (saved >= 0)
        close(saved);
    return lines;
}

bool compare_with_disk = false;

// A temporary folder, removed with its contents.
struct disk_dir {
    std::string path;
    disk_dir()
    {
        const char *tmp = std::getenv("TMPDIR");
        std::string pattern =
            std::string(tmp && *tmp ? tmp : "/tmp") + "/nodescan-sound-dvb-video4linux-XXXXXX";
        if (mkdtemp(pattern.data()))
            path = pattern;
    }
    ~disk_dir()
    {
        std::error_code ec;
        if (!path.empty())
            std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

std::vector<std::string> nodescan_fuzz_scan()
{
    void *list = discover_media_devices();
    std::vector<std::string> lines = query(list);
    free_media_devices(list);
    return lines;
}

void nodescan_fuzz_compare_with_disk(bool on) { compare_with_disk = on; }

std::vector<std::string> nodescan_fuzz_list(const uint8_t *data, size_t size)
{
    MemSysfs sysfs;
    input in{data, size};
    build(sysfs, in);
    std::vector<std::string> lines = nodescan_fuzz_scan();
    if (compare_with_disk) {
        // The class names in the folder's name show that only the part
        // below the devices folder is searched for them.
        disk_dir dir;
        if (dir.path.empty() || !sysfs.write_to(dir.path))
            std::abort();
        nodescan_set_fs_ops(nullptr);
        if (nodescan_set_sysfs_root(dir.path.c_str()))
            std::abort();
        if (nodescan_fuzz_scan() != lines) {
            std::fprintf(stderr, "nodescan_fuzz: the tree on disk lists differently\n");
            std::abort();
        }
    }
    return lines;
}

int nodescan_fuzz_tree(const uint8_t *data, size_t size)
{
    nodescan_fuzz_list(data, size);
    return 0;
}
