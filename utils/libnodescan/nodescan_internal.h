/*
 * Library-internal entry points of libnodescan, for the library's own tests
 * and fuzz targets: an allocation hook that lets tests make allocations
 * fail, and the file-system calls of a scan.
 */
#ifndef NODESCAN_INTERNAL_H
#define NODESCAN_INTERNAL_H

#include <stdio.h>

#include "nodescan_list.h"

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Called before every allocation the library makes; a non-zero result makes
 * that allocation fail as if memory had run out. NULL removes the hook.
 */
typedef int (*nodescan_alloc_hook)(void);
void nodescan_set_alloc_hook(nodescan_alloc_hook hook);

/*
 * The file-system calls a scan makes. A member left NULL is the system's
 * own call. `resolve` behaves as realpath(3) with a PATH_MAX buffer,
 * `open_file` opens a file for reading, `open_dir` / `read_dir` /
 * `close_dir` list a folder (read_dir gives the next name, NULL at the end).
 * A harness may describe a whole tree in memory this way.
 */
typedef struct nodescan_fs_ops {
    char *(*resolve)(const char *path, char *resolved);
    FILE *(*open_file)(const char *path);
    void *(*open_dir)(const char *path);
    const char *(*read_dir)(void *dir);
    void (*close_dir)(void *dir);
} nodescan_fs_ops;

/* Installs `ops` (copied) for the scans that follow; NULL: the system's. */
void nodescan_set_fs_ops(const nodescan_fs_ops *ops);

#ifdef __cplusplus
}
#endif

#endif
