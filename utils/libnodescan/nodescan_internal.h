/*
 * Library-internal entry points of libnodescan, for the nodescan tool and
 * the tests: a read-only view of the list's entries, the sysfs root the scan
 * starts from, and an allocation hook that lets tests make allocations fail.
 */
#ifndef NODESCAN_INTERNAL_H
#define NODESCAN_INTERNAL_H

#include "get_media_devices.h"

#ifdef __cplusplus
extern "C" {
#endif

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
int nodescan_entry_at(const void *opaque, unsigned int i,
		      struct nodescan_entry_view *view);

/* Text of a bus kind: "unknown", "virtual", "pci" or "usb". */
const char *nodescan_bus_name(enum bus_type bus);

/*
 * Makes later scans read the tree under root in place of "/sys"; NULL goes
 * back to "/sys". Returns 0, or -1 when root is too long (nothing changes).
 */
int nodescan_set_sysfs_root(const char *root);

/*
 * Called before every allocation the library makes; a non-zero result makes
 * that allocation fail as if memory had run out. NULL removes the hook.
 */
typedef int (*nodescan_alloc_hook)(void);
void nodescan_set_alloc_hook(nodescan_alloc_hook hook);

#ifdef __cplusplus
}
#endif

#endif
