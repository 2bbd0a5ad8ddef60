/*
 * The node list of libnodescan entry by entry, and the sysfs root the scan
 * reads: for programs that show or export the whole list (the nodescan tool)
 * and for running the scan on a tree other than the machine's own.
 */
#ifndef NODESCAN_LIST_H
#define NODESCAN_LIST_H

#include "get_media_devices.h"

#ifdef __cplusplus
extern "C" {
#endif

/* A read-only view of one entry; the texts point into the list. */
struct nodescan_entry_view {
    const char *device;
    const char *node;
    enum device_type type;
    enum bus_type bus;
    unsigned int major;
    unsigned int minor;
    const char *path; /* the node's /dev path; NULL when it has none */
};

/* Number of entries in the list; 0 for a NULL handle. */
unsigned int nodescan_count(const void *opaque);

/* Fills *view with entry i of the list; returns 0, or -1 when out of range. */
int nodescan_entry_at(const void *opaque, unsigned int i, struct nodescan_entry_view *view);

/* Text of a bus kind: "unknown", "virtual", "pci" or "usb". */
const char *nodescan_bus_name(enum bus_type bus);

/*
 * Makes later scans read the tree under root in place of "/sys"; NULL goes
 * back to "/sys". Returns 0, or -1 when root is too long (nothing changes).
 */
int nodescan_set_sysfs_root(const char *root);

#ifdef __cplusplus
}
#endif

#endif
