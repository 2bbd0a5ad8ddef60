/*
 * libnodescan: media device discovery in sysfs and the queries that pair
 * the nodes of one physical device.
 *
 * The scan walks the class folders "video4linux", "sound" and "dvb" under
 * <root>/class. Each class entry is a symlink into <root>/devices; the folder
 * above the class folder in the resolved path is the node's parent device,
 * and its path (shaped by bus so that all functions of a PCI card and all
 * interfaces of a USB device share it) is the device key. The list is sorted
 * by key, type and node name, so the nodes of one device form one run.
 */
#include "get_media_devices.h"
#include "nodescan_internal.h"

#include <dirent.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

struct media_device_entry {
    char *device;
    char *node;
    enum device_type type;
    enum bus_type bus;
    unsigned int major, minor;
    char *path; /* owned: the node's /dev path; NULL for a sound card entry */
};

struct media_devices {
    struct media_device_entry *md_entry;
    unsigned int md_size;
};

typedef int (*fill_data_t)(struct media_device_entry *md);

constexpr size_t line_size = 1024;
constexpr size_t virtual_name_size = 60;
constexpr size_t sound_name_size = 64;
constexpr unsigned int no_number = 0xffff;
constexpr int out_of_memory = -2;

char sysfs_root[PATH_MAX] = "/sys";
nodescan_alloc_hook alloc_hook;

/* Numbers the virtual devices across every discovery of the process. */
unsigned int virtual_count;

nodescan_fs_ops fs_ops;

char *fs_resolve(const char *path, char *resolved)
{
    return fs_ops.resolve ? fs_ops.resolve(path, resolved) : realpath(path, resolved);
}

FILE *fs_open_file(const char *path)
{
    return fs_ops.open_file ? fs_ops.open_file(path) : fopen(path, "r");
}

/* A folder listing through the installed calls or the system's. */
class fs_dir {
public:
    explicit fs_dir(const char *path)
        : handle_(fs_ops.open_dir ? fs_ops.open_dir(path) : opendir(path))
    {}
    ~fs_dir()
    {
        if (!handle_)
            return;
        if (fs_ops.open_dir) {
            if (fs_ops.close_dir)
                fs_ops.close_dir(handle_);
        } else {
            closedir(static_cast<DIR *>(handle_));
        }
    }
    fs_dir(const fs_dir &) = delete;
    fs_dir &operator=(const fs_dir &) = delete;
    bool is_open() const { return handle_ != NULL; }
    const char *next()
    {
        if (fs_ops.open_dir)
            return fs_ops.read_dir ? fs_ops.read_dir(handle_) : NULL;
        struct dirent *de = readdir(static_cast<DIR *>(handle_));
        return de ? de->d_name : NULL;
    }

private:
    void *handle_;
};

bool allocation_refused() { return alloc_hook && alloc_hook(); }

void *lib_calloc(size_t n, size_t size) { return allocation_refused() ? NULL : calloc(n, size); }

void *lib_realloc(void *p, size_t size) { return allocation_refused() ? NULL : realloc(p, size); }

char *lib_strdup(const char *s) { return allocation_refused() ? NULL : strdup(s); }

/* snprintf that reports truncation (and errors) as false. */
__attribute__((format(printf, 3, 4))) bool format_into(char *buf, size_t size, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, size, fmt, ap);
    va_end(ap);
    return n >= 0 && (size_t)n < size;
}

const media_devices *handle(const void *opaque)
{
    return static_cast<const media_devices *>(opaque);
}

enum bus_type get_bus(const char *device_dir)
{
    char path[PATH_MAX];
    if (!format_into(path, sizeof(path), "%s/modalias", device_dir))
        return MEDIA_BUS_UNKNOWN;
    FILE *f = fs_open_file(path);
    if (!f)
        return MEDIA_BUS_UNKNOWN;
    enum bus_type bus = MEDIA_BUS_UNKNOWN;
    char line[line_size];
    if (fgets(line, sizeof(line), f)) {
        if (!strncmp(line, "pci", 3))
            bus = MEDIA_BUS_PCI;
        else if (!strncmp(line, "usb", 3))
            bus = MEDIA_BUS_USB;
    }
    fclose(f);
    return bus;
}

void get_uevent_info(struct media_device_entry *md, const char *class_dir)
{
    char path[PATH_MAX];
    if (!format_into(path, sizeof(path), "%s/%s/uevent", class_dir, md->node))
        return;
    FILE *f = fs_open_file(path);
    if (!f)
        return;
    char line[line_size];
    bool in_long_line = false;
    while (fgets(line, sizeof(line), f)) {
        size_t len = strlen(line);
        bool ends = len > 0 && line[len - 1] == '\n';
        /* A line longer than the buffer is ignored as a whole. */
        bool part_of_long_line = in_long_line || (!ends && !feof(f));
        in_long_line = !ends && !feof(f);
        if (part_of_long_line)
            continue;
        if (ends)
            line[len - 1] = '\0';
        char *eq = strchr(line, '=');
        if (!eq)
            continue;
        *eq = '\0';
        unsigned int value = (unsigned int)strtoul(eq + 1, NULL, 10);
        if (!strcmp(line, "MAJOR"))
            md->major = value;
        else if (!strcmp(line, "MINOR"))
            md->minor = value;
    }
    fclose(f);
}

/* A node name substring and the type it stands for. */
struct name_rule {
    const char *text;
    enum device_type type;
};

/* Gives the entry the type of the first rule whose text is in its name. */
template <size_t N>
void first_match(struct media_device_entry *md, const name_rule (&rules)[N])
{
    for (const name_rule &r : rules) {
        if (strstr(md->node, r.text)) {
            md->type = r.type;
            return;
        }
    }
}

int add_v4l_class(struct media_device_entry *md)
{
    static const name_rule rules[] = {
        {"video", MEDIA_V4L_VIDEO},
        {"vbi", MEDIA_V4L_VBI},
        {"radio", MEDIA_V4L_RADIO},
        {"v4l-subdev", MEDIA_V4L_SUBDEV},
    };
    first_match(md, rules);
    return 0;
}

int add_dvb_class(struct media_device_entry *md)
{
    /* Tested one after the other, each overwriting the one before. */
    static const name_rule streams[] = {
        {"video", MEDIA_DVB_VIDEO},
        {"audio", MEDIA_DVB_AUDIO},
        {"sec", MEDIA_DVB_SEC},
    };
    static const name_rule nodes[] = {
        {"frontend", MEDIA_DVB_FRONTEND}, {"demux", MEDIA_DVB_DEMUX}, {"dvr", MEDIA_DVB_DVR},
        {"net", MEDIA_DVB_NET},           {"ca", MEDIA_DVB_CA},       {"osd", MEDIA_DVB_OSD},
    };
    for (const name_rule &r : streams)
        if (strstr(md->node, r.text))
            md->type = r.type;
    first_match(md, nodes);
    return 0;
}

/*
 * Classifies a sound node and renames card-numbered nodes to their ALSA
 * name, "hw:C" or "hw:C,D". Returns out_of_memory when the new name cannot
 * be stored.
 */
int add_snd_class(struct media_device_entry *md)
{
    unsigned int c = no_number, d = no_number;
    const char *name = md->node;

    if (strstr(name, "timer")) {
        md->type = MEDIA_SND_TIMER;
        return 0;
    }
    if (strstr(name, "seq")) {
        md->type = MEDIA_SND_SEQ;
        return 0;
    }
    /* The first of these in the name gives the type and the numbers. */
    static const struct {
        const char *text;
        const char *format;
        enum device_type type;
    } numbered[] = {
        {"card", "card%u", MEDIA_SND_CARD},
        {"hw", "hwC%uD%u", MEDIA_SND_HW},
        {"control", "controlC%u", MEDIA_SND_CONTROL},
        {"pcm", "pcmC%uD%u", UNKNOWN}, /* direction from the last letter */
    };
    for (const auto &rule : numbered) {
        if (!strstr(name, rule.text))
            continue;
        /* Numbers that do not parse stay at no_number. */
        sscanf(name, rule.format, &c, &d);
        md->type = rule.type;
        if (!strcmp(rule.text, "pcm")) {
            char last = name[strlen(name) - 1];
            if (last == 'p')
                md->type = MEDIA_SND_OUT;
            else if (last == 'c')
                md->type = MEDIA_SND_CAP;
        }
        break;
    }
    if (c == no_number)
        return 0;

    char alsa_name[sound_name_size];
    if (d == no_number)
        snprintf(alsa_name, sizeof(alsa_name), "hw:%u", c);
    else
        snprintf(alsa_name, sizeof(alsa_name), "hw:%u,%u", c, d);
    char *copy = lib_strdup(alsa_name);
    if (!copy)
        return out_of_memory;
    free(md->node);
    md->node = copy;
    return 0;
}

/* The folders of one scan, resolved once per class. */
struct scan_dirs {
    char class_dir[PATH_MAX];
    char devices[PATH_MAX]; /* <root>/devices/ with the final '/' */
    char virtual_dir[PATH_MAX];
};

bool set_scan_dirs(struct scan_dirs *dirs, const char *class_name)
{
    char root[PATH_MAX];
    if (!fs_resolve(sysfs_root, root))
        return false;
    if (!strcmp(root, "/"))
        root[0] = '\0';
    return format_into(dirs->class_dir, sizeof(dirs->class_dir), "%s/class/%s", root, class_name) &&
           format_into(dirs->devices, sizeof(dirs->devices), "%s/devices/", root) &&
           format_into(dirs->virtual_dir, sizeof(dirs->virtual_dir), "%s/devices/virtual", root);
}

/*
 * Works out the key of the physical device behind a class entry. Returns
 * false when the entry is to be skipped: it does not resolve, it resolves
 * outside the devices folder or without the class name, or its path lacks
 * the separator its bus needs.
 */
bool device_key(const struct scan_dirs *dirs, const char *class_name, const char *entry_name,
                char *key, enum bus_type *bus)
{
    char entry[PATH_MAX], path[PATH_MAX];
    if (!format_into(entry, sizeof(entry), "%s/%s", dirs->class_dir, entry_name))
        return false;
    if (!fs_resolve(entry, path))
        return false;
    size_t prefix = strlen(dirs->devices);
    if (strncmp(path, dirs->devices, prefix))
        return false;
    char *found = strstr(path + prefix, class_name);
    if (!found)
        return false;
    found[-1] = '\0';

    if (!strcmp(path, dirs->virtual_dir)) {
        *bus = MEDIA_BUS_VIRTUAL;
        snprintf(key, virtual_name_size, "virtual%u", virtual_count++);
        return true;
    }
    /* The class folder sits right in the devices folder: no parent device. */
    if (strlen(path) < prefix)
        return false;

    *bus = get_bus(path);
    char *rel = path + prefix;
    if (*bus == MEDIA_BUS_PCI) {
        char *dot = strrchr(rel, '.');
        if (!dot)
            return false;
        *dot = '\0';
    } else if (*bus == MEDIA_BUS_USB) {
        char *slash = strrchr(rel, '/');
        if (!slash)
            return false;
        if (strchr(slash + 1, ':'))
            *slash = '\0';
    }
    if (!*rel)
        return false;
    strcpy(key, rel); /* rel is shorter than path, and key is as large */
    return true;
}

/*
 * The /dev path of a class entry, as the kernel names its device node:
 * video4linux/video0 is /dev/video0, sound/pcmC0D0c is /dev/snd/pcmC0D0c,
 * dvb/dvb0.frontend0 is /dev/dvb/adapter0/frontend0. A sound card entry
 * (card0) and a DVB name of another shape have none: path stays empty.
 */
void dev_path(const char *class_name, const char *entry_name, char *path, size_t size)
{
    bool made = false;
    if (!strcmp(class_name, "sound")) {
        if (strncmp(entry_name, "card", 4))
            made = format_into(path, size, "/dev/snd/%s", entry_name);
    } else if (!strcmp(class_name, "dvb")) {
        unsigned int adapter, number;
        char kind[32];
        int used = 0;
        if (sscanf(entry_name, "dvb%u.%31[a-z]%u%n", &adapter, kind, &number, &used) == 3 &&
            !entry_name[used])
            made = format_into(path, size, "/dev/dvb/adapter%u/%s%u", adapter, kind, number);
    } else {
        made = format_into(path, size, "/dev/%s", entry_name);
    }
    if (!made)
        path[0] = '\0';
}

/* Appends one entry and classifies it; 0 or out_of_memory. */
int add_entry(struct media_device_entry **array, unsigned int *count, const char *key,
              enum bus_type bus, const char *entry_name, const char *class_name,
              const char *class_dir, fill_data_t fill)
{
    if (*count >= UINT_MAX / sizeof(**array))
        return out_of_memory;
    auto *grown =
        static_cast<media_device_entry *>(lib_realloc(*array, (*count + 1) * sizeof(**array)));
    if (!grown)
        return out_of_memory;
    *array = grown;

    struct media_device_entry *md = &grown[*count];
    memset(md, 0, sizeof(*md));
    md->type = UNKNOWN;
    md->bus = bus;
    md->device = lib_strdup(key);
    md->node = lib_strdup(entry_name);
    char path[PATH_MAX];
    dev_path(class_name, entry_name, path, sizeof(path));
    md->path = path[0] ? lib_strdup(path) : NULL;
    (*count)++;
    if (!md->device || !md->node || (path[0] && !md->path))
        return out_of_memory;

    get_uevent_info(md, class_dir);
    return fill(md);
}

int get_class(const char *class_name, struct media_device_entry **array, unsigned int *count,
              fill_data_t fill)
{
    struct scan_dirs dirs;
    if (!set_scan_dirs(&dirs, class_name))
        return 0;
    fs_dir dir(dirs.class_dir);
    if (!dir.is_open())
        return 0;

    int rc = 0;
    while (const char *name = dir.next()) {
        if (name[0] == '.')
            continue;
        char key[PATH_MAX];
        enum bus_type bus;
        if (!device_key(&dirs, class_name, name, key, &bus))
            continue;
        rc = add_entry(array, count, key, bus, name, class_name, dirs.class_dir, fill);
        if (rc)
            break;
    }
    return rc;
}

int sort_media_device_entry(const void *a, const void *b)
{
    const auto *x = static_cast<const media_device_entry *>(a);
    const auto *y = static_cast<const media_device_entry *>(b);
    int r = strcmp(x->device, y->device);
    if (r)
        return r;
    if (x->type != y->type)
        return (int)x->type - (int)y->type;
    return strcmp(x->node, y->node);
}

/*
 * The skip-to-last_seek rule, over the entries [from, to) a query looks at:
 * with a last_seek, every entry up to and including the one last_seek names
 * is passed over, and so is every later entry of that name; when none of
 * them is named so, all are passed over. The entry named is the one
 * last_seek points to when it is a name of the list's own (an earlier
 * answer), otherwise the last entry of that name: so every answer lies after
 * the one before, and a walk ends even where two nodes share a name.
 */
class last_seek_filter {
public:
    last_seek_filter(const media_devices *md, const char *last_seek, unsigned int from,
                     unsigned int to)
        : last_seek_(last_seek)
    {
        if (!last_seek)
            return;
        for (unsigned int i = from; i < to; i++) {
            if (md->md_entry[i].node == last_seek) {
                cursor_ = i;
                return;
            }
            if (!strcmp(md->md_entry[i].node, last_seek))
                cursor_ = i;
        }
    }

    bool passes_over(unsigned int i, const char *node) const
    {
        if (!last_seek_)
            return false;
        if (cursor_ == none || i <= cursor_)
            return true;
        return !strcmp(node, last_seek_);
    }

private:
    static constexpr unsigned int none = UINT_MAX;
    const char *last_seek_;
    unsigned int cursor_ = none;
};

/*
 * The first node of desired_type after entry `seek` in its device run,
 * passing over entries by the skip-to-last_seek rule.
 */
const char *next_in_run(const media_devices *md, unsigned int seek, const char *last_seek,
                        enum device_type desired_type)
{
    const char *device = md->md_entry[seek].device;
    unsigned int end = seek + 1;
    while (end < md->md_size && !strcmp(md->md_entry[end].device, device))
        end++;
    const last_seek_filter filter(md, last_seek, seek + 1, end);
    for (unsigned int i = seek + 1; i < end; i++) {
        const media_device_entry *e = &md->md_entry[i];
        if (filter.passes_over(i, e->node))
            continue;
        if (e->type == desired_type)
            return e->node;
    }
    return NULL;
}

/* Seek mode: find the seek entry, then look in its device run. */
template <typename Matches>
const char *seek_associated(const media_devices *md, const char *last_seek,
                            enum device_type desired_type, enum device_type seek_type,
                            Matches matches)
{
    if (!md)
        return NULL;
    for (unsigned int i = 0; i < md->md_size; i++) {
        const media_device_entry *e = &md->md_entry[i];
        if (e->type == seek_type && matches(e))
            return next_in_run(md, i, last_seek, desired_type);
    }
    return NULL;
}

void release(struct media_devices *md)
{
    for (unsigned int i = 0; i < md->md_size; i++) {
        free(md->md_entry[i].node);
        free(md->md_entry[i].device);
        free(md->md_entry[i].path);
    }
    free(md->md_entry);
    free(md);
}

}  // namespace

const char *media_device_type(enum device_type type)
{
    switch (type) {
    case MEDIA_V4L_VIDEO:
        return "video";
    case MEDIA_V4L_VBI:
        return "vbi";
    case MEDIA_V4L_RADIO:
        return "radio";
    case MEDIA_V4L_SUBDEV:
        return "v4l subdevice";
    case MEDIA_DVB_VIDEO:
        return "dvb video";
    case MEDIA_DVB_AUDIO:
        return "dvb audio";
    case MEDIA_DVB_SEC:
        return "dvb sec";
    case MEDIA_DVB_FRONTEND:
        return "dvb frontend";
    case MEDIA_DVB_DEMUX:
        return "dvb demux";
    case MEDIA_DVB_DVR:
        return "dvb dvr";
    case MEDIA_DVB_CA:
        return "dvb conditional access";
    case MEDIA_DVB_NET:
        return "dvb net";
    case MEDIA_DVB_OSD:
        return "dvb OSD";
    case MEDIA_SND_CARD:
        return "sound card";
    case MEDIA_SND_CAP:
        return "pcm capture";
    case MEDIA_SND_OUT:
        return "pcm output";
    case MEDIA_SND_CONTROL:
        return "mixer";
    case MEDIA_SND_HW:
        return "sound hardware";
    case MEDIA_SND_TIMER:
        return "sound timer";
    case MEDIA_SND_SEQ:
        return "sound sequencer";
    default:
        return "unknown";
    }
}

void *discover_media_devices(void)
{
    static const struct {
        const char *name;
        fill_data_t fill;
    } classes[] = {
        {"video4linux", add_v4l_class},
        {"sound", add_snd_class},
        {"dvb", add_dvb_class},
    };

    auto *md = static_cast<media_devices *>(lib_calloc(1, sizeof(media_devices)));
    if (!md)
        return NULL;
    for (const auto &cls : classes) {
        if (get_class(cls.name, &md->md_entry, &md->md_size, cls.fill)) {
            release(md);
            return NULL;
        }
    }
    if (!md->md_size) {
        release(md);
        return NULL;
    }
    qsort(md->md_entry, md->md_size, sizeof(*md->md_entry), sort_media_device_entry);
    return md;
}

void free_media_devices(void *opaque)
{
    if (opaque)
        release(static_cast<media_devices *>(opaque));
}

void display_media_devices(void *opaque)
{
    const media_devices *md = handle(opaque);
    if (!md)
        return;
    const char *prev = "";
    for (unsigned int i = 0; i < md->md_size; i++) {
        const media_device_entry *e = &md->md_entry[i];
        if (strcmp(e->device, prev)) {
            printf("\nDevice %s:\n\t", e->device);
            prev = e->device;
        }
        printf("%s(%s, dev %u:%u) ", e->node, media_device_type(e->type), e->major, e->minor);
    }
    printf("\n");
}

const char *get_associated_device(void *opaque, const char *last_seek,
                                  enum device_type desired_type, const char *seek_device,
                                  enum device_type seek_type)
{
    const media_devices *md = handle(opaque);
    if (!md)
        return NULL;

    if (seek_type == NONE || !seek_device || !*seek_device) {
        const last_seek_filter filter(md, last_seek, 0, md->md_size);
        for (unsigned int i = 0; i < md->md_size; i++) {
            const media_device_entry *e = &md->md_entry[i];
            if (filter.passes_over(i, e->node))
                continue;
            if (e->type == desired_type)
                return e->node;
        }
        return NULL;
    }

    const char *slash = strrchr(seek_device, '/');
    const char *name = slash ? slash + 1 : seek_device;
    return seek_associated(md, last_seek, desired_type, seek_type,
                           [name](const media_device_entry *e) { return !strcmp(e->node, name); });
}

const char *fget_associated_device(void *opaque, const char *last_seek,
                                   enum device_type desired_type, int fd_seek_device,
                                   enum device_type seek_type)
{
    struct stat st;
    if (fstat(fd_seek_device, &st) < 0) {
        perror("Can't get file status");
        return NULL;
    }
    if (!S_ISCHR(st.st_mode)) {
        fprintf(stderr, "File descriptor is not a char device\n");
        return NULL;
    }
    unsigned int dev_major = major(st.st_rdev);
    unsigned int dev_minor = minor(st.st_rdev);
    return seek_associated(handle(opaque), last_seek, desired_type, seek_type,
                           [=](const media_device_entry *e) {
                               return e->major == dev_major && e->minor == dev_minor;
                           });
}

const char *get_not_associated_device(void *opaque, const char *last_seek,
                                      enum device_type desired_type,
                                      enum device_type not_desired_type)
{
    const media_devices *md = handle(opaque);
    if (!md || !md->md_size)
        return NULL;

    const char *prev = "";
    const char *result = NULL;
    bool skip = false;
    const last_seek_filter filter(md, last_seek, 0, md->md_size);
    for (unsigned int i = 0; i < md->md_size; i++) {
        const media_device_entry *e = &md->md_entry[i];
        if (filter.passes_over(i, e->node))
            continue;
        if (strcmp(e->device, prev)) {
            if (result && !skip)
                break;
            prev = e->device;
            result = NULL;
            skip = false;
        }
        if (e->type == not_desired_type)
            skip = true;
        else if (!skip && !result && e->type == desired_type)
            result = e->node;
    }
    return skip ? NULL : result;
}

unsigned int nodescan_count(const void *opaque) { return opaque ? handle(opaque)->md_size : 0; }

int nodescan_entry_at(const void *opaque, unsigned int i, struct nodescan_entry_view *view)
{
    if (i >= nodescan_count(opaque))
        return -1;
    const media_device_entry *e = &handle(opaque)->md_entry[i];
    view->device = e->device;
    view->node = e->node;
    view->type = e->type;
    view->bus = e->bus;
    view->major = e->major;
    view->minor = e->minor;
    view->path = e->path;
    return 0;
}

const char *nodescan_bus_name(enum bus_type bus)
{
    switch (bus) {
    case MEDIA_BUS_VIRTUAL:
        return "virtual";
    case MEDIA_BUS_PCI:
        return "pci";
    case MEDIA_BUS_USB:
        return "usb";
    default:
        return "unknown";
    }
}

int nodescan_set_sysfs_root(const char *root)
{
    if (!root)
        root = "/sys";
    if (strlen(root) >= sizeof(sysfs_root))
        return -1;
    strcpy(sysfs_root, root);
    return 0;
}

void nodescan_set_alloc_hook(nodescan_alloc_hook hook) { alloc_hook = hook; }

void nodescan_set_fs_ops(const nodescan_fs_ops *ops) { fs_ops = ops ? *ops : nodescan_fs_ops{}; }
