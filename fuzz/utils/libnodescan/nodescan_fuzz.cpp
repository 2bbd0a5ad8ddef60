#include "nodescan_fuzz.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "fake_sysfs.h"
#include "get_media_devices.h"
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
    std::string out, part;
    for (size_t i = 0; i <= raw.size(); i++) {
        char c = i < raw.size() ? raw[i] : '/';
        if (c != '/') {
            part += c ? c : '_';
            continue;
        }
        if (!part.empty() && part != "." && part != "..")
            out += (out.empty() ? "" : "/") + part;
        part.clear();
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

void build(FakeSysfs &sysfs, input &in)
{
    for (int n = 0; n < max_commands && !in.empty(); n++) {
        uint8_t op = in.byte();
        const char *cls = classes[(op >> 2) & 3];
        std::string a = in.text(), b = in.text();
        // A command the tree so far cannot take (a file where a folder is
        // wanted, a name taken) is skipped.
        try {
            switch (op & 3) {
            case 0:
                sysfs.device(clean_path(a), b.c_str());
                break;
            case 1: {
                std::string path = clean_path(a);
                sysfs.device(path, nullptr);
                sysfs.write("devices/" + path + "/uevent", b);
                sysfs.link(cls, std::filesystem::path(path).filename().string(),
                           sysfs.root() + "/devices/" + path);
                break;
            }
            case 2:
                sysfs.link(cls, clean_name(a), b.empty() ? std::string("x") : b);
                break;
            default:
                sysfs.write(clean_path(a), b);
                break;
            }
        } catch (const std::filesystem::filesystem_error &) {
        }
    }
}

const device_type query_types[] = {MEDIA_V4L_VIDEO, MEDIA_V4L_VBI,      MEDIA_SND_CAP,
                                   MEDIA_SND_OUT,   MEDIA_DVB_FRONTEND, NONE};

void query(void *list)
{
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
            steps = 0;
            for (const char *d = get_not_associated_device(list, nullptr, v.type, want); d;
                 d = get_not_associated_device(list, d, v.type, want))
                if (++steps > count)
                    std::abort();
        }
        media_device_type(v.type);
        nodescan_bus_name(v.bus);
    }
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
}

}  // namespace

int nodescan_fuzz_tree(const uint8_t *data, size_t size)
{
    FakeSysfs sysfs;
    input in{data, size};
    build(sysfs, in);
    void *list = discover_media_devices();
    query(list);
    free_media_devices(list);
    return 0;
}
