/*
 * libnodescan: finds the media device nodes of the machine (Video4Linux,
 * DVB and ALSA sound nodes) in sysfs, classifies them and tells which nodes
 * belong to the same physical device.
 *
 * The list is held through an untyped handle returned by
 * discover_media_devices() and released with free_media_devices(). Every
 * string returned by the queries points into the list and is valid only as
 * long as the handle.
 *
 * This header is usable from C and C++.
 */
#ifndef GET_MEDIA_DEVICES_H
#define GET_MEDIA_DEVICES_H

#ifdef __cplusplus
extern "C" {
#endif

enum device_type {
    MEDIA_V4L_VIDEO = 0,
    MEDIA_V4L_VBI,
    MEDIA_V4L_RADIO,
    MEDIA_V4L_SUBDEV,

    MEDIA_DVB_VIDEO = 100,
    MEDIA_DVB_AUDIO,
    MEDIA_DVB_SEC,
    MEDIA_DVB_FRONTEND,
    MEDIA_DVB_DEMUX,
    MEDIA_DVB_DVR,
    MEDIA_DVB_CA,
    MEDIA_DVB_NET,
    MEDIA_DVB_OSD,

    MEDIA_SND_CARD = 200,
    MEDIA_SND_CAP,
    MEDIA_SND_OUT,
    MEDIA_SND_CONTROL,
    MEDIA_SND_HW,
    MEDIA_SND_TIMER,
    MEDIA_SND_SEQ,

    /* A query argument: no seek device is given. Never stored. */
    NONE = 0xfffe,
    /* A node that no classification rule matches. */
    UNKNOWN = 0xffff
};

enum bus_type {
    MEDIA_BUS_UNKNOWN = 0,
    MEDIA_BUS_VIRTUAL = 1,
    MEDIA_BUS_PCI = 2,
    MEDIA_BUS_USB = 3
};

/* Fixed text of a node type; "unknown" for any value not listed above. */
const char *media_device_type(enum device_type type);

/*
 * Scans sysfs and returns the sorted list of media nodes, or NULL when no
 * node was found or on failure (out of memory).
 */
void *discover_media_devices(void);

/* Releases the list and everything in it. NULL is accepted. */
void free_media_devices(void *opaque);

/* Prints the list, grouped by physical device, to standard output. */
void display_media_devices(void *opaque);

/*
 * Returns a node of desired_type that belongs to the same physical device
 * as seek_device (a node name or a /dev path) of seek_type, and comes after
 * it in the list. With seek_type NONE or an empty seek_device, returns the
 * first node of desired_type in the whole list. A non-NULL last_seek (a
 * previous answer) continues after that node. NULL when there is none.
 */
const char *get_associated_device(void *opaque, const char *last_seek,
                                  enum device_type desired_type, const char *seek_device,
                                  enum device_type seek_type);

/*
 * As get_associated_device(), with the seek node given by an open file
 * descriptor of a character device (matched by its major and minor numbers).
 * Reports a descriptor that cannot be examined or is not a character device
 * on standard error and returns NULL.
 */
const char *fget_associated_device(void *opaque, const char *last_seek,
                                   enum device_type desired_type, int fd_seek_device,
                                   enum device_type seek_type);

/*
 * Returns the first node of desired_type of a physical device that has no
 * node of not_desired_type; with last_seek, continues after that node.
 */
const char *get_not_associated_device(void *opaque, const char *last_seek,
                                      enum device_type desired_type,
                                      enum device_type not_desired_type);

#ifdef __cplusplus
}
#endif

#endif
