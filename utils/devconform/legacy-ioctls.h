/*
 * Debug requests and records that current kernel headers no longer carry
 * (chip identification), DV presets, and checks that those they still carry keep the
 * layout and codes these tests were written for. The codes encode the record
 * sizes, so the layouts must hold for 32-bit and 64-bit builds alike.
 */
#pragma once

#include <cstddef>
#include <linux/videodev2.h>

#ifndef VIDIOC_DBG_G_CHIP_IDENT
struct v4l2_dbg_chip_ident {
    struct v4l2_dbg_match match;
    __u32 ident;    /* chip identifier */
    __u32 revision; /* chip revision, as the chip numbers it */
} __attribute__((packed));

#define VIDIOC_DBG_G_CHIP_IDENT _IOWR('V', 81, struct v4l2_dbg_chip_ident)
#endif

/* Match type 0: the bridge (host) chip, selected by number. */
#ifndef V4L2_CHIP_MATCH_HOST
#define V4L2_CHIP_MATCH_HOST 0
#endif

static_assert(sizeof(v4l2_dbg_match) == 36);
static_assert(offsetof(v4l2_dbg_match, type) == 0);
static_assert(offsetof(v4l2_dbg_match, addr) == 4);
static_assert(offsetof(v4l2_dbg_match, name) == 4 && sizeof(v4l2_dbg_match::name) == 32);

static_assert(sizeof(v4l2_dbg_register) == 56);
static_assert(offsetof(v4l2_dbg_register, match) == 0);
static_assert(offsetof(v4l2_dbg_register, size) == 36);
static_assert(offsetof(v4l2_dbg_register, reg) == 40);
static_assert(offsetof(v4l2_dbg_register, val) == 48);

static_assert(sizeof(v4l2_dbg_chip_ident) == 44);
static_assert(offsetof(v4l2_dbg_chip_ident, match) == 0);
static_assert(offsetof(v4l2_dbg_chip_ident, ident) == 36);
static_assert(offsetof(v4l2_dbg_chip_ident, revision) == 40);

static_assert(VIDIOC_DBG_G_CHIP_IDENT == 0xc02c5651);
static_assert(VIDIOC_DBG_G_REGISTER == 0xc0385650);
static_assert(VIDIOC_DBG_S_REGISTER == 0x4038564f);
static_assert(VIDIOC_LOG_STATUS == 0x5646);

/*
 * DV presets: a preset number selects a whole digital video timing. The
 * requests were dropped from the kernel headers together with the records.
 */
#ifndef VIDIOC_ENUM_DV_PRESETS
struct v4l2_dv_enum_preset {
    __u32 index;
    __u32 preset;
    __u8 name[32]; /* name of the preset timing */
    __u32 width;
    __u32 height;
    __u32 reserved[4];
};

struct v4l2_dv_preset {
    __u32 preset;
    __u32 reserved[4];
};

#define VIDIOC_ENUM_DV_PRESETS _IOWR('V', 83, struct v4l2_dv_enum_preset)
#define VIDIOC_S_DV_PRESET     _IOWR('V', 84, struct v4l2_dv_preset)
#define VIDIOC_G_DV_PRESET     _IOWR('V', 85, struct v4l2_dv_preset)
#define VIDIOC_QUERY_DV_PRESET _IOR('V', 86, struct v4l2_dv_preset)
#endif

#ifndef V4L2_DV_INVALID
#define V4L2_DV_INVALID 0
#endif
#ifndef V4L2_IN_CAP_PRESETS
#define V4L2_IN_CAP_PRESETS 0x00000001
#endif
#ifndef V4L2_OUT_CAP_PRESETS
#define V4L2_OUT_CAP_PRESETS 0x00000001
#endif

static_assert(sizeof(v4l2_dv_enum_preset) == 64);
static_assert(offsetof(v4l2_dv_enum_preset, preset) == 4);
static_assert(offsetof(v4l2_dv_enum_preset, name) == 8);
static_assert(offsetof(v4l2_dv_enum_preset, width) == 40);
static_assert(offsetof(v4l2_dv_enum_preset, height) == 44);
static_assert(offsetof(v4l2_dv_enum_preset, reserved) == 48);
static_assert(sizeof(v4l2_dv_preset) == 20);
static_assert(offsetof(v4l2_dv_preset, reserved) == 4);
static_assert(VIDIOC_ENUM_DV_PRESETS == 0xc0405653);
static_assert(VIDIOC_S_DV_PRESET == 0xc0145654);
static_assert(VIDIOC_G_DV_PRESET == 0xc0145655);
static_assert(VIDIOC_QUERY_DV_PRESET == 0x80145656);

/*
 * Custom DV timings. The BT.656/1120 timing ends its defined fields with
 * il_vbackporch; the 16 words after it (record offset 64) were reserved
 * when these tests were written, and later headers gave some of them names.
 */
enum { DV_BT_RESERVED_OFFSET = 64, DV_BT_RESERVED_SIZE = 64 };

static_assert(sizeof(v4l2_dv_timings) == 132);
static_assert(offsetof(v4l2_dv_timings, bt) == 4);
static_assert(offsetof(v4l2_dv_timings, bt) + offsetof(v4l2_bt_timings, pixelclock) == 20);
static_assert(offsetof(v4l2_dv_timings, bt) + offsetof(v4l2_bt_timings, il_vbackporch) + 4 ==
              DV_BT_RESERVED_OFFSET);
static_assert(sizeof(v4l2_bt_timings) == 124);
static_assert(VIDIOC_G_DV_TIMINGS == 0xc0845658);

/* Analog standards: the mask is 64 bits wide in every build. The standard
 * record is 64 bytes where 64-bit fields are 4-byte aligned (32-bit x86);
 * 64-bit builds pad it to 72 and their request code says so. */
static_assert(sizeof(v4l2_std_id) == 8);
static_assert(VIDIOC_G_STD == 0x80085617 && VIDIOC_S_STD == 0x40085618);
static_assert(VIDIOC_QUERYSTD == 0x8008563f);
#if defined(__i386__)
static_assert(sizeof(v4l2_standard) == 64 && VIDIOC_ENUMSTD == 0xc0405619);
#endif
static_assert(V4L2_STD_ATSC == 0x03000000);
