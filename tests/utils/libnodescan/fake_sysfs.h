// A fake sysfs tree in a temporary folder: device folders with modalias
// files, node folders with uevent files and class entries that link to them.
// While it lives, the library scans it instead of /sys.
#pragma once

#include <string>

#include "support/temp_dir.h"

class FakeSysfs {
public:
    FakeSysfs();
    ~FakeSysfs();
    FakeSysfs(const FakeSysfs &) = delete;
    FakeSysfs &operator=(const FakeSysfs &) = delete;

    const std::string &root() const { return dir_.path(); }

    // devices/<path>, with a modalias file holding `modalias` unless NULL.
    void device(const std::string &path, const char *modalias);
    // devices/<path> as a node folder with a uevent file giving the numbers
    // (none when major < 0), and class/<cls>/<last component of path>
    // linking to it.
    void node(const std::string &cls, const std::string &path, int major = -1, int minor = -1);
    // class/<cls>/<name> linking to `target` (taken as is).
    void link(const std::string &cls, const std::string &name, const std::string &target);
    // Writes a file at <root>/<path>, creating its folders.
    void write(const std::string &path, const std::string &content);

private:
    // The class names in the folder name show that only the part below the
    // devices folder is searched for them.
    temp_dir dir_{"nodescan-sound-dvb-video4linux"};
    const std::string &root_ = dir_.path();
};
