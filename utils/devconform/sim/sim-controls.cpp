/*
 * Controls: VIDIOC_QUERYCTRL, VIDIOC_QUERYMENU, VIDIOC_G/S_CTRL and the
 * extended requests VIDIOC_G/TRY/S_EXT_CTRLS.
 */
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim.h"

/* Most entries one extended request may carry. */
enum { SIM_MAX_EXT_CTRLS = 1024 };

static __u32 class_of(__u32 id) { return id & 0x0fff0000; }

static bool is_private(__u32 id) { return (id & 0xffff) >= 0x1000; }

static sim_ctrl *find_ctrl(sim_controls_state &s, __u32 id)
{
    for (sim_ctrl &c : s.ctrls)
        if (c.q.id == id)
            return &c;
    return nullptr;
}

/* The control with the smallest ID above id. */
static sim_ctrl *next_ctrl(sim_controls_state &s, __u32 id)
{
    sim_ctrl *best = nullptr;

    for (sim_ctrl &c : s.ctrls)
        if (c.q.id > id && (!best || c.q.id < best->q.id))
            best = &c;
    return best;
}

/* The n-th user-class private control reached through the old numbered
 * private range; 64-bit and string controls have no number there. */
static sim_ctrl *old_private_ctrl(sim_controls_state &s, __u32 n)
{
    for (sim_ctrl &c : s.ctrls) {
        if (class_of(c.q.id) != V4L2_CTRL_CLASS_USER || !is_private(c.q.id))
            continue;
        if (c.q.type == V4L2_CTRL_TYPE_INTEGER64 || c.q.type == V4L2_CTRL_TYPE_STRING ||
            c.q.type == V4L2_CTRL_TYPE_CTRL_CLASS)
            continue;
        if (n-- == 0)
            return &c;
    }
    return nullptr;
}

static int queryctrl(sim_device &dev, void *arg)
{
    sim_controls_state &s = dev.state.controls;
    v4l2_queryctrl *q = static_cast<v4l2_queryctrl *>(arg);
    __u32 id = q->id;
    bool next = id & V4L2_CTRL_FLAG_NEXT_CTRL;
    bool old_private = !next && id >= V4L2_CID_PRIVATE_BASE;
    const sim_ctrl *c;

    if (s.ctrls.empty())
        return ENOTTY;
    if (next && !s.next_ctrl)
        return EINVAL;
    if (next)
        c = next_ctrl(s, id & ~V4L2_CTRL_FLAG_NEXT_CTRL);
    else if (old_private)
        c = old_private_ctrl(s, s.private_unbounded ? 0 : id - V4L2_CID_PRIVATE_BASE);
    else
        c = find_ctrl(s, id);
    if (!c)
        return EINVAL;
    *q = c->q;
    if (old_private)
        q->id = id;
    return 0;
}

static int querymenu(sim_device &dev, void *arg)
{
    sim_controls_state &s = dev.state.controls;
    v4l2_querymenu *m = static_cast<v4l2_querymenu *>(arg);
    char name[32];

    if (s.ctrls.empty())
        return ENOTTY;
    const sim_ctrl *c = find_ctrl(s, m->id);
    if (!c || c->q.type != V4L2_CTRL_TYPE_MENU)
        return EINVAL;
    if (m->index >= 64 || !((c->items >> m->index) & 1))
        return EINVAL;
    snprintf(name, sizeof(name), "Item %u", m->index);
    sim_set_name(m->name, sizeof(m->name), name);
    m->reserved = 0;
    return 0;
}

/* Types that VIDIOC_G/S_CTRL handle. */
static bool simple_type(__u32 type)
{
    return type == V4L2_CTRL_TYPE_INTEGER || type == V4L2_CTRL_TYPE_BOOLEAN ||
           type == V4L2_CTRL_TYPE_MENU || type == V4L2_CTRL_TYPE_BUTTON;
}

/* Checks a 32-bit value to be written and adjusts it as the driver would
 * (clamping, rounding down to the step); 0 or the error to answer. */
static int fit_value(const sim_controls_state &s, const sim_ctrl &c, __s32 &value)
{
    const v4l2_queryctrl &q = c.q;

    if (q.type == V4L2_CTRL_TYPE_BUTTON)
        return 0; /* a button ignores the value */
    if (!simple_type(q.type))
        return EINVAL;
    if (value < q.minimum || value > q.maximum) {
        if (s.range_err)
            return s.range_err;
        value = value < q.minimum ? q.minimum : q.maximum;
    }
    if (q.type == V4L2_CTRL_TYPE_MENU) {
        if (value < 0 || value >= 64 || !((c.items >> value) & 1))
            return s.menu_hole_err;
        return 0;
    }
    if (q.step > 1 && value >= q.minimum) {
        __u32 off = (__u32)value - (__u32)q.minimum;
        __u32 rest = off % (__u32)q.step;

        if (rest && s.step_err)
            return s.step_err;
        value = (__s32)((__u32)value - rest);
    }
    return 0;
}

/* The control a simple request may reach, or null with the error to answer:
 * none at all, no such control, or one these requests cannot carry, or one
 * whose access flag (read-only for a set, write-only for a get) refuses it. */
static sim_ctrl *simple_ctrl(sim_controls_state &s, __u32 id, __u32 refusing_flag, int &err)
{
    sim_ctrl *c = find_ctrl(s, id);

    err = s.ctrls.empty() ? ENOTTY : !c || !simple_type(c->q.type) ? EINVAL : 0;
    if (!err && (c->q.flags & refusing_flag))
        err = EACCES;
    return err ? nullptr : c;
}

static int g_ctrl(sim_device &dev, void *arg)
{
    v4l2_control *ctrl = static_cast<v4l2_control *>(arg);
    int err;
    const sim_ctrl *c = simple_ctrl(dev.state.controls, ctrl->id, V4L2_CTRL_FLAG_WRITE_ONLY, err);

    if (c)
        ctrl->value = (__s32)c->value;
    return err;
}

static int s_ctrl(sim_device &dev, void *arg)
{
    sim_controls_state &s = dev.state.controls;
    v4l2_control *ctrl = static_cast<v4l2_control *>(arg);
    int err;

    if (!s.ctrls.empty())
        s.s_ctrl_log.push_back(*ctrl);
    sim_ctrl *c = simple_ctrl(s, ctrl->id, V4L2_CTRL_FLAG_READ_ONLY, err);
    if (!c)
        return err;
    __s32 value = ctrl->value;
    err = fit_value(s, *c, value);
    if (err)
        return err;
    c->value = value;
    ctrl->value = value;
    return 0;
}

enum ext_op { EXT_GET, EXT_TRY, EXT_SET };

/* A refusal: a try names the offending entry, a get or set that touched
 * nothing names the whole request (count). */
static int refuse(v4l2_ext_controls *cs, ext_op op, __u32 i, int err)
{
    cs->error_idx = op == EXT_TRY ? i : cs->count;
    return err;
}

/* Checks a string to be written; 0 or the error to answer. A request
 * without a buffer leaves the text alone. */
static int check_text(const sim_ctrl &c, const v4l2_ext_control &e)
{
    const v4l2_queryctrl &q = c.q;

    if (!e.size || !e.string)
        return 0;
    size_t len = strnlen(e.string, e.size);
    if (len == e.size)
        return EINVAL; /* not terminated */
    if ((long long)len < q.minimum || (long long)len > q.maximum)
        return ERANGE;
    if (q.step > 0 && ((long long)len - q.minimum) % q.step)
        return ERANGE;
    return 0;
}

/* Why entry i cannot go through, before anything is touched; 0 if it can. */
static int check_entry(sim_controls_state &s, v4l2_ext_controls *cs, ext_op op, __u32 i)
{
    v4l2_ext_control &e = cs->controls[i];
    const sim_ctrl *c = find_ctrl(s, e.id);

    if (!c || (s.class_check && cs->ctrl_class && class_of(e.id) != cs->ctrl_class))
        return refuse(cs, op, i, EINVAL);
    if (op == EXT_GET && (c->q.flags & V4L2_CTRL_FLAG_WRITE_ONLY))
        return refuse(cs, op, i, EACCES);
    if (op != EXT_GET && (c->q.flags & V4L2_CTRL_FLAG_READ_ONLY))
        return refuse(cs, op, i, EACCES);
    switch (c->q.type) {
    case V4L2_CTRL_TYPE_CTRL_CLASS:
        return refuse(cs, op, i, EINVAL);
    case V4L2_CTRL_TYPE_INTEGER64:
        return 0;
    case V4L2_CTRL_TYPE_STRING:
        if (op == EXT_GET && s.string_size_check && e.size < c->text.size() + 1) {
            e.size = static_cast<__u32>(c->text.size() + 1);
            cs->error_idx = i;
            return ENOSPC;
        }
        if (op == EXT_GET)
            return 0;
        if (int ret = check_text(*c, e))
            return refuse(cs, op, i, ret);
        return 0;
    default: {
        __s32 value = e.value;

        if (op == EXT_GET)
            return 0;
        if (int ret = fit_value(s, *c, value))
            return refuse(cs, op, i, ret);
        return 0;
    }
    }
}

/* Copies a string value out; the NUL and the bound follow the knobs. */
static void get_text(const sim_controls_state &s, const sim_ctrl &c, v4l2_ext_control &e)
{
    if (!e.size || !e.string)
        return;
    size_t n = std::min(c.text.size(), (size_t)e.size - 1);

    if (!s.string_nul) {
        memset(e.string, 'x', e.size);
        memcpy(e.string, c.text.data(), std::min(c.text.size(), (size_t)e.size));
        return;
    }
    memcpy(e.string, c.text.data(), n);
    e.string[n] = '\0';
}

static void apply_entry(sim_controls_state &s, ext_op op, v4l2_ext_control &e)
{
    sim_ctrl &c = *find_ctrl(s, e.id);

    if (c.q.type == V4L2_CTRL_TYPE_STRING) {
        if (op == EXT_GET)
            get_text(s, c, e);
        else if (op == EXT_SET && e.size && e.string)
            c.text.assign(e.string, strnlen(e.string, e.size));
    } else if (c.q.type == V4L2_CTRL_TYPE_INTEGER64) {
        if (op == EXT_GET)
            e.value64 = c.value;
        else if (op == EXT_SET)
            c.value = e.value64;
    } else if (op == EXT_GET) {
        e.value = (__s32)c.value;
    } else {
        __s32 value = e.value;

        fit_value(s, c, value);
        e.value = value;
        if (op == EXT_SET)
            c.value = value;
    }
}

static int ext_ctrls(sim_device &dev, void *arg, ext_op op)
{
    sim_controls_state &s = dev.state.controls;
    v4l2_ext_controls *cs = static_cast<v4l2_ext_controls *>(arg);

    if (s.ctrls.empty())
        return ENOTTY;
    if (cs->count == 0)
        return 0;
    if (cs->count > SIM_MAX_EXT_CTRLS)
        return refuse(cs, op, cs->count, EINVAL);
    if (!cs->controls)
        return EFAULT;
    for (__u32 i = 0; i < cs->count; i++)
        if (int ret = check_entry(s, cs, op, i))
            return ret;
    __u32 answer_id = op == EXT_GET ? s.get_answer_id : op == EXT_SET ? s.set_answer_id : 0;
    for (__u32 i = 0; i < cs->count; i++) {
        apply_entry(s, op, cs->controls[i]);
        if (answer_id)
            cs->controls[i].id = answer_id;
    }
    return 0;
}

static int g_ext_ctrls(sim_device &dev, void *arg) { return ext_ctrls(dev, arg, EXT_GET); }

static int try_ext_ctrls(sim_device &dev, void *arg) { return ext_ctrls(dev, arg, EXT_TRY); }

static int s_ext_ctrls(sim_device &dev, void *arg) { return ext_ctrls(dev, arg, EXT_SET); }

static const sim_request requests[] = {
    {VIDIOC_QUERYCTRL, "VIDIOC_QUERYCTRL", queryctrl},
    {VIDIOC_QUERYMENU, "VIDIOC_QUERYMENU", querymenu},
    {VIDIOC_G_CTRL, "VIDIOC_G_CTRL", g_ctrl},
    {VIDIOC_S_CTRL, "VIDIOC_S_CTRL", s_ctrl},
    {VIDIOC_G_EXT_CTRLS, "VIDIOC_G_EXT_CTRLS", g_ext_ctrls},
    {VIDIOC_TRY_EXT_CTRLS, "VIDIOC_TRY_EXT_CTRLS", try_ext_ctrls},
    {VIDIOC_S_EXT_CTRLS, "VIDIOC_S_EXT_CTRLS", s_ext_ctrls},
};

extern const sim_family sim_controls_family = {"controls", requests,
                                               sizeof(requests) / sizeof(requests[0])};
