/*
 * Control tables of the ready-made simulated nodes. The video node has two
 * classes with a control of every type the tests accept; the radio node has
 * a few user controls of one class.
 */
#include <cstring>

#include "sim.h"

// The whole query record is zeroed first, so reserved fields and anything not set below read as
// zero; the current value starts at the default, and the name is copied bounded by the record's
// name size.
sim_ctrl sim_make_ctrl(__u32 id, __u32 type, const char *name, __s32 min, __s32 max, __s32 step,
                       __s32 def, __u32 flags)
{
    sim_ctrl c;

    memset(&c.q, 0, sizeof(c.q));
    c.q.id = id;
    c.q.type = type;
    sim_set_name(c.q.name, sizeof(c.q.name), name);
    c.q.minimum = min;
    c.q.maximum = max;
    c.q.step = step;
    c.q.default_value = def;
    c.q.flags = flags;
    c.value = def;
    return c;
}

static const __u32 RO = V4L2_CTRL_FLAG_READ_ONLY;
static const __u32 WO = V4L2_CTRL_FLAG_WRITE_ONLY;

// A class control has ID class | 1, no range, and both the read-only and write-only flags.
static sim_ctrl class_ctrl(__u32 cls, const char *name)
{
    return sim_make_ctrl(cls | 1, V4L2_CTRL_TYPE_CTRL_CLASS, name, 0, 0, 0, 0, RO | WO);
}

void sim_controls_video(sim_controls_state &s)
{
    const __u32 user = V4L2_CTRL_CLASS_USER, camera = V4L2_CTRL_CLASS_CAMERA;

    // Assigning a fresh state resets every knob and the set log along with the table.
    s = sim_controls_state();
    // Listed by increasing ID, as the state's ctrls field expects: each class control, its
    // standard controls, then private ones from offset 0x1000 of the class.
    s.ctrls = {
        class_ctrl(user, "User Controls"),
        sim_make_ctrl(V4L2_CID_BRIGHTNESS, V4L2_CTRL_TYPE_INTEGER, "Brightness", 0, 255, 1, 128,
                      V4L2_CTRL_FLAG_SLIDER),
        sim_make_ctrl(V4L2_CID_CONTRAST, V4L2_CTRL_TYPE_INTEGER, "Contrast", 0, 100, 4, 64),
        sim_make_ctrl(V4L2_CID_AUDIO_MUTE, V4L2_CTRL_TYPE_BOOLEAN, "Mute", 0, 1, 1, 0),
        sim_make_ctrl(V4L2_CID_DO_WHITE_BALANCE, V4L2_CTRL_TYPE_BUTTON, "Do White Balance", 0, 0, 0,
                      0, WO),
        sim_make_ctrl(V4L2_CID_POWER_LINE_FREQUENCY, V4L2_CTRL_TYPE_MENU, "Power Line Frequency", 1,
                      4, 1, 1),
        sim_make_ctrl(user | 0x1000, V4L2_CTRL_TYPE_INTEGER, "Signal Level", 0, 100, 1, 40, RO),
        sim_make_ctrl(user | 0x1001, V4L2_CTRL_TYPE_BOOLEAN, "Test Pattern", 0, 1, 1, 0),
        sim_make_ctrl(user | 0x1002, V4L2_CTRL_TYPE_STRING, "Station Label", 0, 15, 1, 0),
        class_ctrl(camera, "Camera Controls"),
        sim_make_ctrl(V4L2_CID_EXPOSURE_ABSOLUTE, V4L2_CTRL_TYPE_INTEGER, "Exposure Time", 1, 10000,
                      1, 100),
        sim_make_ctrl(V4L2_CID_PAN_RELATIVE, V4L2_CTRL_TYPE_INTEGER, "Pan, Relative", -180, 180, 1,
                      0, WO),
        sim_make_ctrl(camera | 0x1000, V4L2_CTRL_TYPE_INTEGER64, "Frame Counter", 0, 0, 0, 0),
        sim_make_ctrl(camera | 0x1001, V4L2_CTRL_TYPE_STRING, "Lens Serial", 2, 16, 2, 0),
        sim_make_ctrl(camera | 0x1002, V4L2_CTRL_TYPE_INTEGER, "Sensor Offset", INT32_MIN,
                      INT32_MAX, 1, 0),
    };
    // Fills what sim_make_ctrl cannot: menu item bits, string texts and a 64-bit value. The menu
    // allows 1, 3 and 4 within its range 1 to 4, so 2 is a hole. "SN0042" has 6 characters, inside
    // Lens Serial's 2 to 16 and on its step of 2, since (6 - 2) % 2 is 0.
    for (sim_ctrl &c : s.ctrls) {
        if (c.q.id == V4L2_CID_POWER_LINE_FREQUENCY)
            c.items = (1 << 1) | (1 << 3) | (1 << 4); /* no item 2 */
        else if (c.q.id == (user | 0x1002))
            c.text = "Channel 5";
        else if (c.q.id == (camera | 0x1001))
            c.text = "SN0042";
        else if (c.q.type == V4L2_CTRL_TYPE_INTEGER64)
            c.value = 1234567890123LL;
    }
}

void sim_controls_radio(sim_controls_state &s)
{
    s = sim_controls_state();
    // Volume's default 32750 is a multiple of its step 5 counted from minimum 0, and Mute starts
    // on.
    s.ctrls = {
        class_ctrl(V4L2_CTRL_CLASS_USER, "User Controls"),
        sim_make_ctrl(V4L2_CID_AUDIO_VOLUME, V4L2_CTRL_TYPE_INTEGER, "Volume", 0, 65535, 5, 32750,
                      V4L2_CTRL_FLAG_SLIDER),
        sim_make_ctrl(V4L2_CID_AUDIO_MUTE, V4L2_CTRL_TYPE_BOOLEAN, "Mute", 0, 1, 1, 1),
    };
}
