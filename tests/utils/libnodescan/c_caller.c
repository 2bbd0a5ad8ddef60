/* Compiled as C: the public header must be usable from C callers. */
#include "get_media_devices.h"

#include <stddef.h>

const char *c_caller_query(void *list);
const char *c_caller_type_text(void);

const char *c_caller_query(void *list)
{
    enum device_type seek = MEDIA_V4L_VIDEO;
    return get_associated_device(list, NULL, MEDIA_SND_CAP, "/dev/video0", seek);
}

const char *c_caller_type_text(void) { return media_device_type(MEDIA_SND_CAP); }
