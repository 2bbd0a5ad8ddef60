/*
 * Builds a fake sysfs tree in a temporary folder and points the library's scans at it for the
 * object's lifetime. The constructor creates the devices and class folders and registers the root,
 * and the destructor sets the root back to null. device, node and link add device folders,
 * modalias and uevent files and class symlinks, with node using write and link to do its work.
 */
#include "fake_sysfs.h"

#include "nodescan_list.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

FakeSysfs::FakeSysfs()
{
    if (root_.empty())
        ADD_FAILURE() << "no temporary folder";
    fs::create_directories(root_ + "/devices");
    fs::create_directories(root_ + "/class");
    // A refused root is reported as a test failure, but construction still completes.
    EXPECT_EQ(nodescan_set_sysfs_root(root_.c_str()), 0);
}

FakeSysfs::~FakeSysfs() { nodescan_set_sysfs_root(nullptr); }

void FakeSysfs::write(const std::string &path, const std::string &content)
{
    fs::path p = root_ + "/" + path;
    fs::create_directories(p.parent_path());
    // The default open mode truncates, so calling this again on the same path replaces the earlier
    // content.
    std::ofstream(p) << content;
}

void FakeSysfs::device(const std::string &path, const char *modalias)
{
    fs::create_directories(root_ + "/devices/" + path);
    if (modalias)
        write("devices/" + path + "/modalias", std::string(modalias) + "\n");
}

void FakeSysfs::node(const std::string &cls, const std::string &path, int major, int minor)
{
    std::string dir = "devices/" + path;
    fs::create_directories(root_ + "/" + dir);
    std::string name = fs::path(path).filename().string();
    if (major >= 0)
        write(dir + "/uevent", "MAJOR=" + std::to_string(major) +
                                   "\nMINOR=" + std::to_string(minor) + "\nDEVNAME=" + name + "\n");
    // The target is an absolute path inside the tree, so the class link resolves no matter where
    // the class folder sits.
    link(cls, name, root_ + "/" + dir);
}

void FakeSysfs::link(const std::string &cls, const std::string &name, const std::string &target)
{
    fs::create_directories(root_ + "/class/" + cls);
    fs::create_symlink(target, root_ + "/class/" + cls + "/" + name);
}
