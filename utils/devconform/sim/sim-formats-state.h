/*
 * Formats of a simulated node: the pixel formats of every buffer type with
 * their frame sizes and intervals, the current format of every buffer type,
 * the framebuffer and the sliced VBI capabilities.
 */
#pragma once

#include <linux/videodev2.h>
#include <string>
#include <vector>

/* Buffer types 0 to 10 by value, then PRIVATE. */
enum { SIM_BUFTYPES = 12, SIM_BUFTYPE_PRIVATE_SLOT = 11 };

/* Slot of a buffer type in the arrays below, or -1. */
int sim_buftype_slot(__u32 type);

struct sim_pixfmt {
    __u32 pixelformat = 0;
    __u32 flags = 0;
    std::string description;
    /* Answers of VIDIOC_ENUM_FRAMESIZES by index: type and union. */
    std::vector<v4l2_frmsizeenum> sizes;
    /* Answers of VIDIOC_ENUM_FRAMEINTERVALS by index (type and union), the
	 * same for every size in `sizes`. */
    std::vector<v4l2_frmivalenum> intervals;
    /* Also answers the intervals for sizes that `sizes` never announced. */
    bool intervals_for_any_size = false;
};

struct sim_formats_state {
    std::vector<sim_pixfmt> formats[SIM_BUFTYPES]; /* VIDIOC_ENUM_FMT */
    bool has_format[SIM_BUFTYPES] = {};            /* VIDIOC_G_FMT answers */
    v4l2_format current[SIM_BUFTYPES] = {};

    bool has_fbuf = false; /* VIDIOC_G_FBUF answers */
    v4l2_framebuffer fbuf = {};

    /* VIDIOC_G_SLICED_VBI_CAP for SLICED_VBI_CAPTURE [0] and _OUTPUT [1]. */
    bool has_sliced_cap[2] = {};
    v4l2_sliced_vbi_cap sliced_cap[2] = {};
};

struct sim_state;

/* Conforming formats of a video capture and output node (the "video" preset). */
void sim_formats_video(sim_state &s);
/* Adds raw and sliced VBI capture, with their capabilities. */
void sim_formats_vbi(sim_state &s);
/* Adds a video overlay with its framebuffer, with the capability. */
void sim_formats_overlay(sim_state &s);
