// A machine with a USB camera, a PCI TV card (video on function .0, sound on
// .1), a PCI DVB card and two platform devices, described node by node with
// what discovery is expected to make of each.
#pragma once

#include "fake_sysfs.h"
#include "get_media_devices.h"

#include <vector>

struct SampleNode {
    const char *cls;
    const char *path;  // below devices/
    int major, minor;  // major < 0: no uevent file
    const char *key;
    const char *node;
    enum device_type type;
    enum bus_type bus;
};

extern const std::vector<SampleNode> sample_nodes;

// Device keys of the sample machine, in sorted order.
extern const char *const usb_camera_key;
extern const char *const tv_card_key;

void build_sample_machine(FakeSysfs &sysfs);
