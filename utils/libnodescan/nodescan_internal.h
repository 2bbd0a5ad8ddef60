/*
 * Library-internal entry points of libnodescan, for the library's own tests:
 * an allocation hook that lets tests make allocations fail.
 */
#ifndef NODESCAN_INTERNAL_H
#define NODESCAN_INTERNAL_H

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

#ifdef __cplusplus
}
#endif

#endif
