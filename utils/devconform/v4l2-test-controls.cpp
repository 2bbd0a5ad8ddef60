/*
 * Controls: enumeration and validation of the control descriptions and
 * their menus, then reading and writing every control through the simple
 * and the extended control requests.
 */
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "report.h"
#include "tests.h"

/* Numbered standard user controls: [first_std_user, end_std_user). */
static const __u32 first_std_user = 0x980900;
// user_controls counts only non-private user controls below this ID, so the NEXT_CTRL count and
// the numbered walk cover the same IDs.
static const __u32 end_std_user = 0x980927;
// The class part of the user controls' IDs, in the form ctrl_class_of returns.
static const __u32 user_class = 0x980000;
// Both access flags together. A class control must carry exactly this set, and any other control
// must not carry both.
static const __u32 rw_mask = V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY;

/* The two reserved words of v4l2_ext_controls (the first is now request_fd). */
static_assert(offsetof(v4l2_ext_controls, reserved) == offsetof(v4l2_ext_controls, request_fd) + 4);
// checkExtCount0 needs these 8 bytes, request_fd and the word after it, to come back zero.
static const size_t ext_reserved_size = 8;

// Keeps bits 16 to 27, the class part. For example, 0x00980901 gives 0x00980000.
static __u32 ctrl_class_of(__u32 id) { return id & 0x0fff0000; }

// Low 16 bits of 0x1000 or above mark a driver-private control. For example, 0x00981001 is private
// and 0x00980901 is not.
static bool is_private_id(__u32 id) { return (id & 0xffff) >= 0x1000; }

/* Current interface: an integer menu is a menu whose items are numbers. */
static bool is_menu(const struct node *node, __u32 type)
{
    return type == V4L2_CTRL_TYPE_MENU ||
           (current_api(node) && type == V4L2_CTRL_TYPE_INTEGER_MENU);
}

/* Asks for one control description; the record is 0xff-filled first so that
 * fields the driver does not write stand out. */
static int query_ctrl(struct node *node, test_queryctrl &qctrl, __u32 id)
{
    memset(&qctrl, 0xff, sizeof(qctrl));
    qctrl.id = id;
    return doioctl(node, VIDIOC_QUERYCTRL, &qctrl);
}

/* Range rules by type; each case falls through into the next one listed. */
static int checkQCtrlRange(const struct node *node, const test_queryctrl &qctrl)
{
    __u32 type = qctrl.type;

    // From here on an integer menu is range-checked as a plain menu.
    if (current_api(node) && type == V4L2_CTRL_TYPE_INTEGER_MENU)
        type = V4L2_CTRL_TYPE_MENU;
    // A bitmask returns before the switch, so the step and span rules below never apply to it.
    if (current_api(node) && type == V4L2_CTRL_TYPE_BITMASK) {
        /* The maximum is the set of bits that may be used. */
        if (qctrl.minimum || qctrl.step)
            fail("non-zero min/step for a bitmask\n");
        if (!qctrl.maximum)
            fail("empty bitmask\n");
        // For example, maximum 0x0f with default 0x10 fails, because bit 4 is not in the allowed
        // set.
        if ((__u32)qctrl.default_value & ~(__u32)qctrl.maximum)
            fail("default value outside the bitmask\n");
        return 0;
    }
    // Through the fall-through, a boolean gets every block: max at most 1, step 1, min >= 0,
    // default in range, then the span and step rules. An integer gets only the last two blocks.
    switch (type) {
    case V4L2_CTRL_TYPE_BOOLEAN:
        if (qctrl.maximum > 1)
            fail("invalid boolean max value\n");
        [[fallthrough]];
    case V4L2_CTRL_TYPE_MENU:
        if (qctrl.step != 1)
            fail("invalid step value %d\n", qctrl.step);
        if (qctrl.minimum < 0)
            fail("min < 0\n");
        [[fallthrough]];
    case V4L2_CTRL_TYPE_INTEGER:
        if (qctrl.default_value < qctrl.minimum || qctrl.default_value > qctrl.maximum)
            fail("def < min || def > max\n");
        [[fallthrough]];
    case V4L2_CTRL_TYPE_STRING: {
        if (qctrl.minimum > qctrl.maximum)
            fail("min > max\n");
        if (qctrl.step == 0)
            fail("step == 0\n");
        if (qctrl.step < 0)
            fail("step < 0\n");
        // Span and step are compared as unsigned, so a range from INT32_MIN to INT32_MAX cannot
        // overflow. For example, min 0, max 10 and step 4 leave remainder 2, which only warns.
        __u32 span = (__u32)qctrl.maximum - (__u32)qctrl.minimum;
        if ((__u32)qctrl.step > span)
            fail("step > max - min\n");
        if (span % (__u32)qctrl.step)
            dc_warn("%s: (max - min) %% step != 0\n", qctrl.name);
        return 0;
    }
    case V4L2_CTRL_TYPE_BUTTON:
    case V4L2_CTRL_TYPE_INTEGER64:
        // Button and 64-bit controls carry no range in this record, so every range field must be
        // 0.
        if (qctrl.minimum || qctrl.maximum || qctrl.step || qctrl.default_value)
            fail("non-zero min/max/step/def\n");
        return 0;
    default:
        fail("unknown control type\n");
    }
}

/* Flag rules by type: a string or a button also takes the rules of a
 * boolean, which takes those of an integer; a class control has its own. */
static int checkQCtrlFlags(const test_queryctrl &qctrl)
{
    __u32 type = qctrl.type;

    // A class control returns here because it must carry both access flags, which the check below
    // rejects for every other control.
    if (type == V4L2_CTRL_TYPE_CTRL_CLASS) {
        if (qctrl.flags != rw_mask)
            fail("invalid flags for control class\n");
        return 0;
    }
    if (type == V4L2_CTRL_TYPE_STRING && qctrl.default_value)
        fail("non-zero default value for string\n");
    if (type == V4L2_CTRL_TYPE_BUTTON && (qctrl.flags & rw_mask) != V4L2_CTRL_FLAG_WRITE_ONLY)
        fail("button control not write only\n");
    if (type != V4L2_CTRL_TYPE_INTEGER && type != V4L2_CTRL_TYPE_INTEGER64 &&
        (qctrl.flags & V4L2_CTRL_FLAG_SLIDER))
        fail("slider makes only sense for integer controls\n");
    if ((qctrl.flags & rw_mask) == rw_mask)
        fail("can't read nor write this control\n");
    if (qctrl.flags & V4L2_CTRL_FLAG_GRABBED)
        fail("GRABBED flag set\n");
    if (qctrl.flags & V4L2_CTRL_FLAG_DISABLED)
        fail("DISABLED flag set\n");
    return 0;
}

/* Queries the menu items from index 0 up to maximum + 1 and records the
 * valid ones in menu_mask. */
static int checkQCtrlMenu(struct node *node, test_queryctrl &qctrl)
{
    struct v4l2_querymenu qmenu;
    bool found = false;

    // For a non-menu control QUERYMENU must fail with exactly EINVAL. Success or any other error
    // fails the check.
    if (!is_menu(node, qctrl.type)) {
        memset(&qmenu, 0xff, sizeof(qmenu));
        qmenu.id = qctrl.id;
        qmenu.index = qctrl.minimum;
        if (doioctl(node, VIDIOC_QUERYMENU, &qmenu) != EINVAL)
            fail("can do querymenu on a non-menu control\n");
        return 0;
    }
    /* Current interface: a menu is not limited to 32 items. */
    __s32 max_items = current_api(node) ? (__s32)enum_limit : 32;
    if (qctrl.maximum >= max_items)
        fail("currently more than %d menu items are not supported\n", max_items);
    /* The range rules have made 0 <= minimum <= maximum < max_items. */
    for (int i = 0; i <= qctrl.maximum + 1; i++) {
        memset(&qmenu, 0xff, sizeof(qmenu));
        qmenu.id = qctrl.id;
        qmenu.index = i;
        int ret = doioctl(node, VIDIOC_QUERYMENU, &qmenu);
        // EINVAL marks a hole and is skipped. A sparse menu passes if at least one item and the
        // default item exist.
        if (ret && ret != EINVAL)
            fail("invalid QUERYMENU return code\n");
        if (ret)
            continue;
        if (i < qctrl.minimum || i > qctrl.maximum)
            fail("can get menu for out-of-range index\n");
        if (qmenu.index != (__u32)i || qmenu.id != qctrl.id)
            fail("id or index changed\n");
        /* An integer menu item holds a number where a name would be. */
        if (qctrl.type == V4L2_CTRL_TYPE_MENU && check_ustring(qmenu.name, sizeof(qmenu.name)))
            fail("invalid menu name\n");
        if (qmenu.reserved)
            fail("reserved is non-zero\n");
        // Records item i for the default check below and for checkMenuWrites in the later get/set
        // test.
        set_menu_item_valid(qctrl, i);
        found = true;
    }
    if (!found)
        fail("no menu items found\n");
    if (!menu_item_valid(qctrl, qctrl.default_value))
        fail("the default_value is an invalid menu item\n");
    return 0;
}

static int checkQCtrl(struct node *node, test_queryctrl &qctrl)
{
    // The menu bits are cleared on every check, so a reused record keeps no items from an earlier
    // control.
    qctrl.menu_mask = 0;
    memset(qctrl.menu_more, 0, sizeof(qctrl.menu_more));
    if (check_ustring(qctrl.name, sizeof(qctrl.name)))
        fail("invalid name\n");
    dc_info("checking v4l2_queryctrl of control '%s' (0x%08x)\n", qctrl.name, qctrl.id);
    if (qctrl.id & V4L2_CTRL_FLAG_NEXT_CTRL)
        fail("V4L2_CTRL_FLAG_NEXT_CTRL not cleared\n");
    if (check_0(qctrl.reserved, sizeof(qctrl.reserved)))
        fail("non-zero reserved fields\n");
    if (qctrl.type == V4L2_CTRL_TYPE_CTRL_CLASS) {
        if ((qctrl.id & 0xffff) != 1)
            fail("invalid control ID for a control class\n");
        if (qctrl.minimum || qctrl.maximum || qctrl.step || qctrl.default_value)
            fail("non-zero min/max/step/def\n");
    } else {
        // In the old ID range, an offset below 0x0900 within the class is refused. For example,
        // 0x00980800 fails and 0x00980900 passes.
        if (qctrl.id <= 0x07ffffff && (qctrl.id & 0xffff) < 0x0900)
            fail("invalid control ID\n");
        if (checkQCtrlRange(node, qctrl))
            return 1;
    }
    if (checkQCtrlFlags(qctrl))
        return 1;
    // The menu check runs for every type; for a non-menu it is the negative QUERYMENU probe.
    return checkQCtrlMenu(node, qctrl);
}

/* Class bookkeeping of the NEXT_CTRL walk. */
struct class_walk {
    __u32 ctrl_class = 0;
    bool found_ctrl_class = false;
    unsigned class_count = 0;
};

/* The class just left must have had its class control and a control. */
static int checkClassEnd(const class_walk &w)
{
    // A zero class means no control has been seen yet, so nothing needs closing at the start of
    // the walk.
    if (!w.ctrl_class)
        return 0;
    if (!w.found_ctrl_class)
        fail("missing control class for class %08x\n", w.ctrl_class);
    if (w.class_count == 0)
        fail("no controls in class %08x\n", w.ctrl_class);
    return 0;
}

/* One numbered control: 0 found, -1 none at this ID, 1 failed. */
static int checkNumberedCtrl(struct node *node, __u32 id)
{
    test_queryctrl qctrl;
    int ret = query_ctrl(node, qctrl, id);

    // EINVAL means the driver has no control at this ID. The caller either counts that as a hole
    // or ends its walk there.
    if (ret == EINVAL)
        return -1;
    if (ret)
        fail("invalid queryctrl return code\n");
    /* Current kernels answer V4L2_CID_PRIVATE_BASE + n with the n-th
	 * driver-private user control, under its own ID. */
    bool mapped = current_api(node) && id >= V4L2_CID_PRIVATE_BASE &&
                  ctrl_class_of(qctrl.id) == user_class && is_private_id(qctrl.id);
    // The answer is accepted only when the ID matches exactly or is a mapped private answer; any
    // other returned ID fails.
    if (qctrl.id != id && !mapped)
        fail("qctrl.id (%08x) != id (%08x)\n", qctrl.id, id);
    if (checkQCtrl(node, qctrl))
        fail("invalid control %08x\n", id);
    return 0;
}

int testQueryControls(struct node *node)
{
    test_queryctrl qctrl;
    class_walk w;
    __u32 id = 0;
    unsigned user_controls = 0, priv_user_controls = 0;
    unsigned user_controls_check = 0, priv_user_controls_check = 0;
    int ret;

    // NEXT_CTRL asks for the first control above id, starting from 0. EINVAL ends the walk.
    for (unsigned n = 0;; n++) {
        ret = query_ctrl(node, qctrl, id | V4L2_CTRL_FLAG_NEXT_CTRL);
        if (ret == EINVAL)
            break;
        if (ret)
            fail("invalid queryctrl return code\n");
        // Bounds the walk if the driver never answers EINVAL.
        fail_on_endless(n, "controls");
        if (checkQCtrl(node, qctrl))
            fail("invalid control %08x\n", qctrl.id);
        // IDs must strictly increase, otherwise the walk could return the same control forever.
        if (qctrl.id <= id)
            fail("id did not increase!\n");
        if (qctrl.id >= V4L2_CID_PRIVATE_BASE)
            fail("no V4L2_CID_PRIVATE_BASE allowed\n");
        // A change of class first closes the previous class, then the bookkeeping restarts for the
        // new one.
        if (ctrl_class_of(qctrl.id) != w.ctrl_class) {
            if (checkClassEnd(w))
                return 1;
            w = class_walk();
            w.ctrl_class = ctrl_class_of(qctrl.id);
        }
        if (qctrl.type == V4L2_CTRL_TYPE_CTRL_CLASS) {
            w.found_ctrl_class = true;
        } else {
            w.class_count++;
            // These counts are compared with the numbered walks below; 64-bit and string controls
            // are left out of them.
            if (w.ctrl_class == user_class && qctrl.type != V4L2_CTRL_TYPE_INTEGER64 &&
                qctrl.type != V4L2_CTRL_TYPE_STRING) {
                if (is_private_id(qctrl.id))
                    priv_user_controls++;
                else if (qctrl.id < end_std_user)
                    user_controls++;
            }
        }
        if (is_private_id(qctrl.id))
            node->priv_controls++;
        else
            node->std_controls++;
        // Every enumerated control is kept, class controls included, for the get and set tests
        // that run after this one.
        node->controls.push_back(qctrl);
        id = qctrl.id;
    }
    if (checkClassEnd(w))
        return 1;

    // Standard user IDs are asked one by one without NEXT_CTRL, and holes are allowed.
    for (id = first_std_user; id < end_std_user; id++) {
        ret = checkNumberedCtrl(node, id);
        if (ret > 0)
            return 1;
        if (ret == 0)
            user_controls_check++;
    }
    // Private IDs are asked from V4L2_CID_PRIVATE_BASE up to the first EINVAL, so only a gap-free
    // run is counted.
    for (id = V4L2_CID_PRIVATE_BASE;; id++) {
        ret = checkNumberedCtrl(node, id);
        if (ret > 0)
            return 1;
        if (ret < 0)
            break;
        fail_on_endless(id - V4L2_CID_PRIVATE_BASE, "private controls");
        priv_user_controls_check++;
    }

    // Controls found by number while the NEXT_CTRL walk found none means the driver ignores that
    // flag.
    if (user_controls_check + priv_user_controls_check && node->controls.empty())
        fail("does not support V4L2_CTRL_FLAG_NEXT_CTRL\n");
    if (user_controls != user_controls_check)
        fail("expected %d user controls, got %d\n", (int)user_controls, (int)user_controls_check);
    if (priv_user_controls != priv_user_controls_check)
        fail("expected %d private controls, got %d\n", (int)priv_user_controls,
             (int)priv_user_controls_check);
    return 0;
}

/*
 * What both value validators check: the ID and, for an INTEGER, BOOLEAN or
 * MENU control, the value against range and step. 0 valid, 1 failed, -1
 * for the other types, which the caller judges.
 */
static int checkScalarCtrl(const struct node *node, __u32 id, __s32 value,
                           const test_queryctrl &qctrl)
{
    if (id != qctrl.id)
        fail("control id mismatch\n");
    if (current_api(node) && qctrl.type == V4L2_CTRL_TYPE_BITMASK) {
        if ((__u32)value & ~(__u32)qctrl.maximum)
            fail("returned control value out of range\n");
        return 0;
    }
    if (qctrl.type != V4L2_CTRL_TYPE_INTEGER && qctrl.type != V4L2_CTRL_TYPE_BOOLEAN &&
        !is_menu(node, qctrl.type))
        return -1;
    if (value < qctrl.minimum || value > qctrl.maximum)
        fail("returned control value out of range\n");
    // The offset is computed unsigned, so min INT32_MIN cannot overflow. For example, min 1, step
    // 2 and value 4 give offset 3 and a warning.
    __u32 offset = (__u32)value - (__u32)qctrl.minimum;
    if (qctrl.step > 0 && offset % (__u32)qctrl.step)
        dc_warn("%s: returned control value %d not a multiple of step\n", qctrl.name, value);
    return 0;
}

static int checkSimpleCtrl(const struct node *node, struct v4l2_control &ctrl,
                           test_queryctrl &qctrl)
{
    int ret = checkScalarCtrl(node, ctrl.id, ctrl.value, qctrl);

    if (ret >= 0)
        return ret;
    // A button leaves checkScalarCtrl with -1 and passes here. Every other type that falls through
    // fails.
    if (qctrl.type == V4L2_CTRL_TYPE_BUTTON)
        return 0;
    fail("this type should not allow g_ctrl\n");
}

static int checkExtendedCtrl(const struct node *node, struct v4l2_ext_control &ctrl,
                             test_queryctrl &qctrl)
{
    int ret = checkScalarCtrl(node, ctrl.id, ctrl.value, qctrl);

    if (ret >= 0)
        return ret;
    switch (qctrl.type) {
    case V4L2_CTRL_TYPE_STRING: {
        /* A write-only string is set without a buffer: no text to measure. */
        if (!ctrl.string || qctrl.maximum < 0)
            return 0;
        // The buffer holds maximum + 1 bytes, so a text with no NUL inside them is too long. For
        // example, maximum 7 gives bound 8, and 8 non-NUL bytes fail.
        size_t bound = (size_t)qctrl.maximum + 1;
        size_t len = strnlen(ctrl.string, bound);
        if (len == bound)
            fail("string too long\n");
        if ((long long)len < qctrl.minimum)
            fail("string too short\n");
        // The length beyond the minimum must be a multiple of step. For example, min 2 and step 2
        // accept length 4 but not 5.
        if (qctrl.step > 0 && ((long long)len - qctrl.minimum) % qctrl.step)
            fail("string not a multiple of step\n");
        return 0;
    }
    default:
        return 0;
    }
}

/* The simple get and set of one control; they fill ctrl first. */
static int get_simple(struct node *node, struct v4l2_control &ctrl, __u32 id)
{
    ctrl.id = id;
    ctrl.value = 0x1eadbeef; /* a driver that does not write it shows */
    return doioctl(node, VIDIOC_G_CTRL, &ctrl);
}

static int set_simple(struct node *node, struct v4l2_control &ctrl, __u32 id, __s32 value)
{
    ctrl.id = id;
    ctrl.value = value;
    return doioctl(node, VIDIOC_S_CTRL, &ctrl);
}

/* INTEGER64, CTRL_CLASS and STRING controls must refuse the simple requests. */
static int checkSimpleUnsupported(struct node *node, test_queryctrl &qctrl)
{
    struct v4l2_control ctrl;
    int ret;

    ret = get_simple(node, ctrl, qctrl.id);
    // A write-only control may answer EACCES instead of EINVAL.
    if (ret != EINVAL && !(ret == EACCES && (qctrl.flags & V4L2_CTRL_FLAG_WRITE_ONLY)))
        fail("g_ctrl allowed for unsupported type\n");
    if (qctrl.type == V4L2_CTRL_TYPE_CTRL_CLASS && kernel_version <= 37) {
        /* Older kernels do not refuse this request for a class control. */
        if (!(qctrl.flags & V4L2_CTRL_FLAG_READ_ONLY))
            fail("s_ctrl allowed for unsupported type\n");
        return 0;
    }
    ret = set_simple(node, ctrl, qctrl.id, 0);
    if (ret != EINVAL && !(ret == EACCES && (qctrl.flags & V4L2_CTRL_FLAG_READ_ONLY)))
        fail("s_ctrl allowed for unsupported type\n");
    return 0;
}

/* Writes just below the minimum or above the maximum: the driver may clamp
 * (answer 0 with a valid value) or answer ERANGE. */
static int checkRangeProbe(struct node *node, test_queryctrl &qctrl, __s32 value, bool below)
{
    struct v4l2_control ctrl;
    int ret = set_simple(node, ctrl, qctrl.id, value);

    // Any error other than ERANGE fails. On success, the value the driver wrote back must lie in
    // range.
    if (ret && ret != ERANGE) {
        if (below)
            fail("invalid minimum range check\n");
        fail("invalid maximum range check\n");
    }
    if (!ret && checkSimpleCtrl(node, ctrl, qctrl))
        fail("invalid control %08x\n", qctrl.id);
    return 0;
}

static int checkMenuWrites(struct node *node, test_queryctrl &qctrl)
{
    struct v4l2_control ctrl;

    // Every index from minimum to maximum is written. Holes recorded by checkQCtrlMenu must be
    // refused with EINVAL.
    for (__s32 i = qctrl.minimum; i <= qctrl.maximum; i++) {
        bool valid = menu_item_valid(qctrl, i);
        int ret = set_simple(node, ctrl, qctrl.id, i);

        if (valid && ret)
            fail("could not set valid menu item %d\n", i);
        if (!valid && !ret)
            fail("could set invalid menu item %d\n", i);
        if (!valid && ret != EINVAL)
            fail("setting invalid menu item returned wrong error\n");
        // Stops before i++ would overflow when maximum is INT32_MAX.
        if (i == INT32_MAX)
            break;
    }
    return 0;
}

static int checkSimpleRW(struct node *node, test_queryctrl &qctrl)
{
    struct v4l2_control ctrl;
    int ret;

    ret = get_simple(node, ctrl, qctrl.id);
    if (qctrl.flags & V4L2_CTRL_FLAG_WRITE_ONLY) {
        if (ret != EACCES)
            fail("g_ctrl did not check the write-only flag\n");
        // A write-only value cannot be read back, so the default is written instead.
        ctrl.id = qctrl.id;
        ctrl.value = qctrl.default_value;
    } else {
        if (ret)
            fail("g_ctrl returned an error\n");
        if (checkSimpleCtrl(node, ctrl, qctrl))
            fail("invalid control %08x\n", qctrl.id);
    }
    // Writes back the value just read, or the default, which must be accepted.
    ret = set_simple(node, ctrl, qctrl.id, ctrl.value);
    if (qctrl.flags & V4L2_CTRL_FLAG_READ_ONLY) {
        if (ret != EACCES)
            fail("s_ctrl did not check the read-only flag\n");
        return 0;
    }
    if (ret)
        fail("s_ctrl returned an error\n");
    if (checkSimpleCtrl(node, ctrl, qctrl))
        fail("s_ctrl returned invalid control contents (%08x)\n", qctrl.id);

    // Each probe is skipped at the type's limit, where min - 1 or max + 1 would overflow. For
    // example, min 0 probes -1.
    if (qctrl.minimum != INT32_MIN && checkRangeProbe(node, qctrl, qctrl.minimum - 1, true))
        return 1;
    if (qctrl.maximum != INT32_MAX && checkRangeProbe(node, qctrl, qctrl.maximum + 1, false))
        return 1;
    // With step > 1, minimum + 1 is off the step grid. The driver may round it, and ERANGE only
    // gives a warning.
    if (qctrl.step > 1 && qctrl.maximum > qctrl.minimum) {
        ret = set_simple(node, ctrl, qctrl.id, qctrl.minimum + 1);
        if (ret == ERANGE)
            dc_warn("%s: returns ERANGE for in-range, but non-step-multiple value\n", qctrl.name);
        else if (ret)
            fail("returns error for in-range, but non-step-multiple value\n");
    }
    // A menu writes its items instead of the plain minimum, maximum and default writes.
    if (is_menu(node, qctrl.type))
        return checkMenuWrites(node, qctrl);
    if (set_simple(node, ctrl, qctrl.id, qctrl.minimum))
        fail("could not set minimum value\n");
    if (set_simple(node, ctrl, qctrl.id, qctrl.maximum))
        fail("could not set maximum value\n");
    // The default is written last, so a control that passes ends at its default value.
    if (set_simple(node, ctrl, qctrl.id, qctrl.default_value))
        fail("could not set default value\n");
    return 0;
}

int testSimpleControls(struct node *node)
{
    struct v4l2_control ctrl;

    for (test_queryctrl &qctrl : node->controls) {
        dc_info("checking control '%s' (0x%08x)\n", qctrl.name, qctrl.id);
        // These three types are only checked for refusing the simple requests.
        if (qctrl.type == V4L2_CTRL_TYPE_INTEGER64 || qctrl.type == V4L2_CTRL_TYPE_CTRL_CLASS ||
            qctrl.type == V4L2_CTRL_TYPE_STRING) {
            if (checkSimpleUnsupported(node, qctrl))
                return 1;
        } else if (checkSimpleRW(node, qctrl)) {
            return 1;
        }
    }
    // ID 0 names no control, so both requests must answer EINVAL.
    if (get_simple(node, ctrl, 0) != EINVAL)
        fail("g_ctrl accepted invalid control ID\n");
    if (set_simple(node, ctrl, 0, 0) != EINVAL)
        fail("s_ctrl accepted invalid control ID\n");
    return 0;
}

/*
 * The largest value buffer tried for one string control, and for all of
 * them in one request: a driver claiming a maximum of two billion would
 * otherwise have the tester allocate and fill two gigabytes per control.
 * Real string controls hold a few dozen to a few thousand bytes.
 */
static const __u32 max_string_buffer = 16u << 20;
// Limit on the total of all string buffers packed into the single request of checkExtAll.
static const __u64 max_string_buffers = 64u << 20;

/*
 * The value buffer of one string control: maximum + 1 bytes, every one of
 * them 0xff, so that a text the driver leaves without its NUL is seen as
 * too long whatever the memory held before. Released with its owner on
 * every path.
 */
struct string_buffer {
    std::unique_ptr<char[]> data;
    __u32 size = 0;

    /* Allocates for the control; false when there is no room for it. */
    bool alloc(const test_queryctrl &qctrl)
    {
        if (qctrl.maximum < 0)
            return true; /* no room for any text: no buffer */
        // One byte more than maximum leaves room for the NUL. For example, maximum 31 gives 32
        // bytes.
        size = (__u32)qctrl.maximum + 1;
        data.reset(new (std::nothrow) char[size]);
        if (data)
            memset(data.get(), 0xff, size);
        return data != nullptr;
    }
    /* Points the request entry at the buffer. */
    void attach(struct v4l2_ext_control &ctrl) const
    {
        ctrl.string = data.get();
        // Size 0 goes with no buffer, as for a string with a negative maximum.
        ctrl.size = data ? size : 0;
    }
};

static int alloc_string(string_buffer &buf, const test_queryctrl &qctrl)
{
    // Checked before allocating, so a claimed maximum of 16 MiB or more fails instead of being
    // allocated.
    if (qctrl.maximum >= 0 && (__u32)qctrl.maximum >= max_string_buffer)
        fail("string maximum %d of control %08x too large to test\n", qctrl.maximum, qctrl.id);
    if (!buf.alloc(qctrl))
        fail("cannot allocate %u bytes for the value of control %08x\n", buf.size, qctrl.id);
    return 0;
}

/* One of the three extended requests, with its label. */
struct ext_kind {
    unsigned long request;
    const char *label;
};
static const ext_kind ext_get = {VIDIOC_G_EXT_CTRLS, "VIDIOC_G_EXT_CTRLS"};
static const ext_kind ext_try = {VIDIOC_TRY_EXT_CTRLS, "VIDIOC_TRY_EXT_CTRLS"};
static const ext_kind ext_set = {VIDIOC_S_EXT_CTRLS, "VIDIOC_S_EXT_CTRLS"};

/* Issues one extended request for the `count` entries at `ctrl`. */
static int ext_request(struct node *node, const ext_kind &kind, struct v4l2_ext_controls &ctrls,
                       __u32 ctrl_class, struct v4l2_ext_control *ctrl, __u32 count)
{
    ctrls.ctrl_class = ctrl_class;
    ctrls.count = count;
    ctrls.controls = ctrl;
    return doioctl_name(node, kind.request, &ctrls, kind.label);
}

static int checkExtCount0(struct node *node, struct v4l2_ext_controls &ctrls)
{
    // With the zeroed record and count 0, the get must succeed exactly when the node has controls.
    int ret = doioctl(node, VIDIOC_G_EXT_CTRLS, &ctrls);

    if (ret && !node->controls.empty())
        fail("g_ext_ctrls does not support count == 0\n");
    if (node->controls.empty()) {
        if (ret == EINVAL)
            return -ENOSYS;
        if (ret)
            fail("g_ext_ctrls with count == 0 did not return EINVAL\n");
        fail("g_ext_ctrls worked even when no controls are present\n");
    }
    if (ctrls.ctrl_class)
        fail("field ctrl_class changed\n");
    if (ctrls.count)
        fail("field count changed\n");
    if (check_0(&ctrls.request_fd, ext_reserved_size))
        fail("reserved not zeroed\n");
    return 0;
}

/* Get, try and set of one control on its own. */
static int checkExtSingle(struct node *node, struct v4l2_ext_controls &ctrls, test_queryctrl &qctrl)
{
    struct v4l2_ext_control ctrl;
    string_buffer buf;
    // An odd ID is sent with class 0 and an even one with its own class, so both forms of the
    // request are tried.
    __u32 cls = (qctrl.id & 1) ? 0 : ctrl_class_of(qctrl.id);
    int ret;

    memset(&ctrl, 0, sizeof(ctrl));
    ctrl.id = qctrl.id;
    ret = ext_request(node, ext_get, ctrls, cls, &ctrl, 1);
    if (qctrl.flags & V4L2_CTRL_FLAG_WRITE_ONLY) {
        if (ret != EACCES)
            fail("g_ext_ctrls did not check the write-only flag\n");
        // A refused get with one entry must report error_idx equal to the count, 1, not the entry.
        if (ctrls.error_idx != 1)
            fail("invalid error index write only control\n");
        ctrl.id = qctrl.id;
        ctrl.value = qctrl.default_value;
    } else {
        if (qctrl.type == V4L2_CTRL_TYPE_STRING) {
            // The first get gives a string no buffer, so it must fail with ENOSPC and name entry
            // 0. The get is then repeated with a buffer.
            if (ret != ENOSPC)
                fail("did not check against size\n");
            if (ctrls.error_idx)
                fail("invalid error index string control\n");
            if (alloc_string(buf, qctrl))
                return 1;
            buf.attach(ctrl);
            ret = ext_request(node, ext_get, ctrls, cls, &ctrl, 1);
        }
        if (ret)
            fail("g_ext_ctrls returned an error\n");
        if (checkExtendedCtrl(node, ctrl, qctrl))
            fail("invalid control %08x\n", qctrl.id);
    }

    // Try and set reuse the value the get returned, or the default for a write-only control.
    ret = ext_request(node, ext_try, ctrls, cls, &ctrl, 1);
    if (qctrl.flags & V4L2_CTRL_FLAG_READ_ONLY) {
        if (ret != EACCES)
            fail("try_ext_ctrls did not check the read-only flag\n");
        // A read-only try must name entry 0, while a read-only set must report the count, 1.
        if (ctrls.error_idx)
            fail("invalid error index read only control\n");
    } else if (ret) {
        fail("try_ext_ctrls returned an error\n");
    }

    ret = ext_request(node, ext_set, ctrls, cls, &ctrl, 1);
    if (qctrl.flags & V4L2_CTRL_FLAG_READ_ONLY) {
        if (ret != EACCES)
            fail("s_ext_ctrls did not check the read-only flag\n");
        if (ctrls.error_idx != 1)
            fail("invalid error index\n");
    } else {
        if (ret)
            fail("s_ext_ctrls returned an error\n");
        if (checkExtendedCtrl(node, ctrl, qctrl))
            fail("s_ext_ctrls returned invalid control contents (%08x)\n", qctrl.id);
    }
    return 0;
}

static int checkExtInvalidId(struct node *node, struct v4l2_ext_controls &ctrls)
{
    struct v4l2_ext_control ctrl;

    memset(&ctrl, 0, sizeof(ctrl));
    // ID 0 must be refused by each request. Get and set report error_idx 1, the count, and try
    // reports entry 0.
    if (ext_request(node, ext_get, ctrls, 0, &ctrl, 1) != EINVAL)
        fail("g_ext_ctrls accepted invalid control ID\n");
    if (ctrls.error_idx != 1)
        fail("g_ext_ctrls(0) invalid error_idx\n");
    memset(&ctrl, 0, sizeof(ctrl));
    if (ext_request(node, ext_try, ctrls, 0, &ctrl, 1) != EINVAL)
        fail("try_ext_ctrls accepted invalid control ID\n");
    if (ctrls.error_idx)
        fail("try_ext_ctrls(0) invalid error_idx\n");
    memset(&ctrl, 0, sizeof(ctrl));
    if (ext_request(node, ext_set, ctrls, 0, &ctrl, 1) != EINVAL)
        fail("s_ext_ctrls accepted invalid control ID\n");
    if (ctrls.error_idx != 1)
        fail("s_ext_ctrls(0) invalid error_idx\n");
    return 0;
}

/* Every read/write control in one request, first across classes, then
 * restricted to the class of the first one. */
static int checkExtAll(struct node *node, struct v4l2_ext_controls &ctrls)
{
    std::vector<struct v4l2_ext_control> entries;
    std::vector<string_buffer> buffers;
    __u64 buffered = 0;
    __u32 first_class = 0;
    bool multiple_classes = false;

    for (test_queryctrl &qctrl : node->controls) {
        // Read-only and write-only controls are left out, so every entry can be got, tried and
        // set.
        if (qctrl.flags & rw_mask)
            continue;
        struct v4l2_ext_control ctrl;

        memset(&ctrl, 0, sizeof(ctrl));
        ctrl.id = qctrl.id;
        if (qctrl.type == V4L2_CTRL_TYPE_STRING) {
            // Each string's storage lives in the vector's unique_ptr. Growth moves the owners but
            // not the heap memory, so pointers already attached stay valid.
            buffers.emplace_back();
            if (alloc_string(buffers.back(), qctrl))
                return 1;
            buffered += buffers.back().size;
            if (buffered > max_string_buffers)
                fail("string controls too large to test together\n");
            buffers.back().attach(ctrl);
        }
        // The first entry's class is remembered, and an entry of any other class makes the request
        // mixed.
        if (entries.empty())
            first_class = ctrl_class_of(ctrl.id);
        else if (ctrl_class_of(ctrl.id) != first_class)
            multiple_classes = true;
        entries.push_back(ctrl);
    }
    // p is taken after the loop because push_back may move the entries.
    struct v4l2_ext_control *p = entries.data();
    __u32 count = static_cast<__u32>(entries.size());
    static const struct {
        const ext_kind *kind;
        const char *all, *one_class, *mixed;
    } rules[] = {
        {&ext_get, "could not get all controls\n",
         "could not get all controls of a specific class\n",
         "should get EINVAL when getting mixed-class controls\n"},
        {&ext_try, "could not try all controls\n",
         "could not try all controls of a specific class\n",
         "should get EINVAL when trying mixed-class controls\n"},
        {&ext_set, "could not set all controls\n",
         "could not set all controls of a specific class\n",
         "should get EINVAL when setting mixed-class controls\n"},
    };

    // With class 0, any mix of classes must be accepted.
    for (const auto &r : rules)
        if (ext_request(node, *r.kind, ctrls, 0, p, count))
            fail("%s", r.all);
    for (const auto &r : rules) {
        int ret = ext_request(node, *r.kind, ctrls, first_class, p, count);

        // With the first class named, a single-class request must pass and a mixed one must fail
        // with EINVAL.
        if (!multiple_classes) {
            if (ret)
                fail("%s", r.one_class);
            continue;
        }
        if (ret != EINVAL)
            fail("%s", r.mixed);
        /* A try names the offending entry; get and set name none. */
        if (r.kind == &ext_try && ctrls.error_idx >= count)
            fail("error_idx should be < count\n");
        if (r.kind != &ext_try && ctrls.error_idx != count)
            fail("error_idx should be equal to count\n");
    }
    return 0;
}

int testExtendedControls(struct node *node)
{
    struct v4l2_ext_controls ctrls;
    int ret;

    // ctrls is zeroed once and shared; each ext_request overwrites class, count and controls.
    memset(&ctrls, 0, sizeof(ctrls));
    ret = checkExtCount0(node, ctrls);
    // -ENOSYS comes from checkExtCount0 when a node with no controls refuses the request with
    // EINVAL, and it ends this test as not supported.
    if (ret)
        return ret;
    for (test_queryctrl &qctrl : node->controls) {
        dc_info("checking extended control '%s' (0x%08x)\n", qctrl.name, qctrl.id);
        if (checkExtSingle(node, ctrls, qctrl))
            return 1;
    }
    if (checkExtInvalidId(node, ctrls))
        return 1;
    return checkExtAll(node, ctrls);
}
