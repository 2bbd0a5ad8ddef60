/*
 * Debug requests and records that current kernel headers no longer carry
 * (chip identification), and checks that those they still carry keep the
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
