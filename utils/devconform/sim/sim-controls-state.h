/*
 * Controls of a simulated node: their descriptions, current values and the
 * knobs that make the control requests misbehave in ways the control tests
 * look for. Field-level faults (unwritten fields, a wrong error_idx, an ID
 * written back) are sim_fault rows and need no knob here.
 */
#pragma once

#include <cerrno>
#include <cstdint>
#include <linux/videodev2.h>
#include <string>
#include <vector>

struct sim_ctrl {
    v4l2_queryctrl q;   /* what VIDIOC_QUERYCTRL answers */
    uint64_t items = 0; /* MENU: indexes VIDIOC_QUERYMENU answers (bit i) */
    int64_t value = 0;  /* current value; INTEGER64 uses all 64 bits */
    std::string text;   /* current value of a STRING control */
};

struct sim_controls_state {
    std::vector<sim_ctrl> ctrls; /* by increasing ID; none: requests absent */

    bool next_ctrl = true; /* honours V4L2_CTRL_FLAG_NEXT_CTRL */
    /* Answer to a value outside [minimum, maximum]: 0 clamps it. */
    int range_err = 0;
    /* Answer to a value in range but off the step: 0 rounds it. */
    int step_err = 0;
    /* Answer to a menu index in range that is no menu item. */
    int menu_hole_err = EINVAL;
    /* Honours ctrl_class: refuses controls of another class. */
    bool class_check = true;
    /* Answers ENOSPC when a string does not fit the caller's size. */
    bool string_size_check = true;
    /* Terminates a string it returns with a NUL. */
    bool string_nul = true;
    /* Answers every numbered private ID with the first private control. */
    bool private_unbounded = false;
    /* Non-zero: the ID the extended get / set writes into every entry. */
    __u32 get_answer_id = 0;
    __u32 set_answer_id = 0;

    /* Every VIDIOC_S_CTRL that reached the driver, in order. */
    std::vector<v4l2_control> s_ctrl_log;
};

/* Control tables of the ready-made nodes (sim-controls-presets.cpp). */
void sim_controls_video(sim_controls_state &s);
void sim_controls_radio(sim_controls_state &s);

/* A control description, for presets and tests. */
sim_ctrl sim_make_ctrl(__u32 id, __u32 type, const char *name, __s32 min, __s32 max, __s32 step,
                       __s32 def, __u32 flags = 0);
