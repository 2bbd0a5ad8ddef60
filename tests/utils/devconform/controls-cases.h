/*
 * Building blocks for the control test tables: the simulated video node's
 * control IDs and ways to break its controls.
 */
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "sim-fixture.h"

/* Controls of the simulated video node (sim-controls-presets.cpp). */
enum : __u32 {
    USER_CLASS = 0x980001, /* class control, read-only and write-only */
    BRIGHTNESS = 0x980900, /* INTEGER 0..255 step 1, slider */
    CONTRAST = 0x980901,   /* INTEGER 0..100 step 4 */
    MUTE = 0x980909,       /* BOOLEAN */
    WHITE_BAL = 0x98090d,  /* BUTTON */
    POWER_LINE = 0x980918, /* MENU 1..4, items 1, 3 and 4 */
    SIGNAL = 0x981000,     /* INTEGER 0..100, read-only */
    PATTERN = 0x981001,    /* BOOLEAN */
    LABEL = 0x981002,      /* STRING 0..15 */
    CAMERA_CLASS = 0x9a0001,
    EXPOSURE = 0x9a0902, /* INTEGER 1..10000 */
    PAN = 0x9a0904,      /* INTEGER -180..180, write-only */
    COUNTER = 0x9a1000,  /* INTEGER64 */
    SERIAL = 0x9a1001,   /* STRING 2..16 step 2 */
    OFFSET = 0x9a1002,   /* INTEGER over the whole 32-bit range */
};

inline std::string cfail(const std::string &text) { return fail_line("v4l2-test-controls", text); }

/* A check of one description fails during the walk: its line, then the
 * walk's line naming the control. */
inline std::string qfail(const std::string &text, __u32 id)
{
    return cfail(text) + cfail(strf("invalid control %08x\n", id));
}

/* Changes one control of the node. */
inline breaker edit(__u32 id, std::function<void(sim_ctrl &)> change)
{
    return [id, change](sim_device &dev) {
        for (sim_ctrl &c : dev.state.controls.ctrls)
            if (c.q.id == id)
                change(c);
    };
}

inline breaker knob(std::function<void(sim_controls_state &)> change)
{
    return [change](sim_device &dev) { change(dev.state.controls); };
}

/* Adds a control to the node. */
inline breaker with(sim_ctrl c)
{
    return [c](sim_device &dev) { dev.state.controls.ctrls.push_back(c); };
}

/* Keeps only the listed controls of the node, then applies `more`. */
inline breaker only(std::initializer_list<__u32> ids, breaker more = nullptr)
{
    std::vector<__u32> keep(ids);
    return [keep, more](sim_device &dev) {
        std::vector<sim_ctrl> kept;
        for (const sim_ctrl &c : dev.state.controls.ctrls)
            for (__u32 id : keep)
                if (c.q.id == id)
                    kept.push_back(c);
        dev.state.controls.ctrls = kept;
        if (more)
            more(dev);
    };
}
