// nodescan: shows the media device nodes of the machine, grouped by physical
// device, the nodes associated with one node, or the list as JSON.
#include "get_media_devices.h"
#include "nodescan_list.h"
#include "toolkit_version.h"

#include <dirent.h>
#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <string.h>

#include <vector>

namespace {

// Parses the options, points the scan at the chosen sysfs root and checks that it can be read,
// then builds the node list once and prints it in one of three ways: JSON, the nodes sharing a
// device with one node, or the grouped display. Whichever way is chosen, the list is freed and
// standard output is flushed through finish(), which can still turn the result into a failure.
// Usage errors and failures share exit status 2, so a caller cannot tell them apart.
enum exit_code { found = 0, nothing_found = 1, usage_error = 2, failure = 2 };

void usage(FILE *out)
{
    fputs("Usage: nodescan [--sysfs-root DIR] [--json | --assoc NODE]\n"
          "       nodescan --help | --version\n"
          "  (no option)      list the media nodes, grouped by physical device\n"
          "  --assoc NODE     list the other nodes of NODE's device; NODE is a node's\n"
          "                   /dev path (/dev/video0, /dev/snd/pcmC0D0c,\n"
          "                   /dev/dvb/adapter0/frontend0) or the name the list shows\n"
          "  --json           list the media nodes as JSON, with their /dev paths\n"
          "  --sysfs-root DIR read the sysfs tree under DIR instead of /sys\n"
          "Exit status: 0 when something was found, 1 when nothing was, 2 on a usage\n"
          "error, an unreadable sysfs root or a failed write.\n",
          out);
}

void print_json_string(const char *s)
{
    putchar('"');
    for (const unsigned char *p = (const unsigned char *)s; *p; p++) {
        if (*p == '"' || *p == '\\')
            printf("\\%c", *p);
        else if (*p < 0x20)
            printf("\\u%04x", *p);
        else
            putchar(*p);
    }
    putchar('"');
}

int print_json(void *list)
{
    // nodescan_count() gives 0 for a NULL list, so a scan that found nothing prints "[]" and
    // returns nothing_found.
    unsigned int n = nodescan_count(list);
    printf("[");
    for (unsigned int i = 0; i < n; i++) {
        nodescan_entry_view e;
        nodescan_entry_at(list, i, &e);
        // Every entry starts on its own line, indented by two spaces; only entries after the first
        // are preceded by a comma.
        printf(i ? ",\n  {" : "\n  {");
        printf("\"device\": ");
        print_json_string(e.device);
        printf(", \"node\": ");
        print_json_string(e.node);
        printf(", \"type\": ");
        print_json_string(media_device_type(e.type));
        printf(", \"bus\": ");
        print_json_string(nodescan_bus_name(e.bus));
        printf(", \"major\": %u, \"minor\": %u, \"path\": ", e.major, e.minor);
        if (e.path)
            print_json_string(e.path);
        else
            printf("null");
        putchar('}');
    }
    // An empty list closes on the same line as its bracket.
    printf(n ? "\n]\n" : "]\n");
    return n ? found : nothing_found;
}

// Prints every other node of the device (or devices) of the seek node:
// the node with that /dev path, else every node of that name (a path is
// reduced to its last component, so /dev/video0 and video0 are alike).
int print_associated(void *list, const char *seek)
{
    unsigned int n = nodescan_count(list);
    std::vector<nodescan_entry_view> entries(n);
    for (unsigned int i = 0; i < n; i++)
        nodescan_entry_at(list, i, &entries[i]);

    std::vector<bool> is_seek(n, false);
    bool known = false;
    // An exact /dev path match wins; names are compared only when no path matched.
    for (unsigned int i = 0; i < n; i++)
        if (entries[i].path && !strcmp(entries[i].path, seek))
            is_seek[i] = known = true;
    // "/dev/video0" reduces to "video0"; a bare name has no slash and is used whole.
    const char *slash = strrchr(seek, '/');
    const char *name = slash ? slash + 1 : seek;
    // Several entries can share a name, and every one of them is marked as a seek node.
    if (!known)
        for (unsigned int i = 0; i < n; i++)
            if (!strcmp(entries[i].node, name))
                is_seek[i] = known = true;
    if (!known) {
        fprintf(stderr, "nodescan: no media node named %s\n", name);
        return nothing_found;
    }

    bool any = false;
    const char *seek_name = NULL;
    // Seek nodes are never printed; seek_name ends up as the name of the last one, used in the
    // message below.
    for (unsigned int i = 0; i < n; i++) {
        if (is_seek[i]) {
            seek_name = entries[i].node;
            continue;
        }
        bool same_device = false;
        // An entry is printed when its device text equals that of any seek node; this costs n*n
        // string compares.
        for (unsigned int j = 0; j < n && !same_device; j++)
            same_device = is_seek[j] && !strcmp(entries[j].device, entries[i].device);
        if (same_device) {
            printf("%s (%s)\n", entries[i].node, media_device_type(entries[i].type));
            any = true;
        }
    }
    if (!any)
        fprintf(stderr, "nodescan: %s has no associated nodes\n", seek_name);
    return any ? found : nothing_found;
}

// Standard output is buffered: a write that failed shows at the latest here.
int finish(int rc)
{
    // The error flag is read before flushing, and errno is cleared, so an earlier failure that
    // left no errno is reported as "write failed".
    const bool failed_before = ferror(stdout);
    errno = 0;
    if (fflush(stdout) != 0 || failed_before) {
        fprintf(stderr, "nodescan: error writing standard output: %s\n",
                errno ? strerror(errno) : "write failed");
        return failure;
    }
    return rc;
}

// The scan cannot tell a tree it cannot read from one without media nodes:
// the root is checked first.
bool sysfs_root_readable(const char *root)
{
    DIR *dir = opendir(root);
    if (!dir) {
        fprintf(stderr, "nodescan: cannot read sysfs root %s: %s\n", root, strerror(errno));
        return false;
    }
    closedir(dir);
    return true;
}

}  // namespace

int main(int argc, char **argv)
{
    static const struct option options[] = {
        {"assoc", required_argument, NULL, 'a'},      {"json", no_argument, NULL, 'j'},
        {"sysfs-root", required_argument, NULL, 'r'}, {"help", no_argument, NULL, 'h'},
        {"version", no_argument, NULL, 'V'},          {NULL, 0, NULL, 0},
    };
    const char *assoc = NULL, *root = "/sys";
    bool json = false;
    int opt;
    // -h is the only short option; every other option exists only in its long form.
    while ((opt = getopt_long(argc, argv, "h", options, NULL)) != -1) {
        switch (opt) {
        case 'a':
            assoc = optarg;
            break;
        case 'j':
            json = true;
            break;
        case 'r':
            // The root is set before any scan; a root that is too long changes nothing and ends
            // the run with status 2.
            if (nodescan_set_sysfs_root(optarg)) {
                fprintf(stderr, "nodescan: sysfs root too long\n");
                return usage_error;
            }
            root = optarg;
            break;
        case 'h':
            usage(stdout);
            return finish(found);
        case 'V':
            printf("nodescan %s\n", TOOLKIT_VERSION);
            return finish(found);
        default:
            usage(stderr);
            return usage_error;
        }
    }
    // Leftover arguments, or --json together with --assoc, are usage errors.
    if (optind < argc || (json && assoc)) {
        usage(stderr);
        return usage_error;
    }

    // Without this check, an unreadable root would look the same as a tree with no media nodes.
    if (!sysfs_root_readable(root))
        return failure;

    void *list = discover_media_devices();
    int rc;
    if (json) {
        // JSON is handled before the NULL check because print_json() prints an empty array for a
        // NULL list.
        rc = print_json(list);
    } else if (!list) {
        fprintf(stderr, "nodescan: no media devices found\n");
        rc = nothing_found;
    } else if (assoc) {
        rc = print_associated(list, assoc);
    } else {
        display_media_devices(list);
        rc = found;
    }
    // NULL is accepted here, so the branches above need no cleanup of their own.
    free_media_devices(list);
    return finish(rc);
}
