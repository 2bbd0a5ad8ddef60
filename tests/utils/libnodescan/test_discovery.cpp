// Discovery: keys, classification, names, device numbers, order, printing,
// skipped entries and out-of-memory handling, on fake sysfs trees.
#include "fake_sysfs.h"
#include "get_media_devices.h"
#include "nodescan_internal.h"
#include "sample_machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Reads every entry by index into a value-initialized vector; a failed lookup is flagged but
// leaves a default view in its slot.
std::vector<nodescan_entry_view> entries(const void *list)
{
    std::vector<nodescan_entry_view> all(nodescan_count(list));
    for (unsigned int i = 0; i < all.size(); i++)
        EXPECT_EQ(nodescan_entry_at(list, i, &all[i]), 0);
    return all;
}

// Returns, in list order, "node/type text" for each entry whose device equals key, so callers can
// check order within one device.
std::vector<std::string> run_of(const void *list, const std::string &key)
{
    std::vector<std::string> nodes;
    for (const auto &e : entries(list))
        if (key == e.device)
            nodes.push_back(std::string(e.node) + "/" + media_device_type(e.type));
    return nodes;
}

// Each row must match exactly one entry by key, node and type, and the size check rules out extra
// entries. For rows with major < 0, both expected numbers are 0 because those nodes have no uevent
// file.
TEST(Discovery, EachNodeGetsItsKeyTypeNameAndNumbers)
{
    FakeSysfs sysfs;
    build_sample_machine(sysfs);
    void *list = discover_media_devices();
    ASSERT_NE(list, nullptr);
    auto all = entries(list);
    EXPECT_EQ(all.size(), sample_nodes.size());
    for (const SampleNode &n : sample_nodes) {
        SCOPED_TRACE(n.path);
        int matches = 0;
        for (const auto &e : all) {
            if (n.key != std::string(e.device) || n.node != std::string(e.node) || n.type != e.type)
                continue;
            matches++;
            EXPECT_EQ(e.bus, n.bus);
            EXPECT_EQ(e.major, n.major < 0 ? 0u : unsigned(n.major));
            EXPECT_EQ(e.minor, n.major < 0 ? 0u : unsigned(n.minor));
        }
        EXPECT_EQ(matches, 1);
    }
    free_media_devices(list);
}

TEST(Discovery, ListIsSortedByDeviceThenTypeThenName)
{
    FakeSysfs sysfs;
    build_sample_machine(sysfs);
    void *list = discover_media_devices();
    ASSERT_NE(list, nullptr);

    // Keeps a key only when it differs from the one before. If a device's entries were split into
    // two runs, its key would appear twice and the comparison would fail, so this also checks
    // grouping.
    std::vector<std::string> keys;
    for (const auto &e : entries(list))
        if (keys.empty() || keys.back() != e.device)
            keys.push_back(e.device);
    // Keys compare as plain strings: 1c.0 < 1d.7 < 1e.0, "pci" < "platform", and "soc-audio" <
    // "vivid.0".
    EXPECT_EQ(keys,
              (std::vector<std::string>{"pci0000:00/0000:00:1c.0/0000:06:00", usb_camera_key,
                                        tv_card_key, "platform/soc-audio", "platform/vivid.0"}));

    // Entries of the same type keep name order (video1 before video2). The renamed sound nodes
    // share "hw:2,0" and are told apart only by type.
    EXPECT_EQ(run_of(list, tv_card_key),
              (std::vector<std::string>{"video1/video", "video2/video", "vbi1/vbi", "radio0/radio",
                                        "hw:2,0/pcm capture", "hw:2,0/pcm output",
                                        "hw:2,0/sound hardware", "midiC2D0/unknown"}));
    EXPECT_EQ(run_of(list, usb_camera_key),
              (std::vector<std::string>{"video0/video", "v4l-subdev0/v4l subdevice",
                                        "hw:1/sound card", "hw:1,0/pcm capture", "hw:1/mixer"}));
    free_media_devices(list);
}

// Functions .0 and .1 of device 02 both have pci modalias files, so they merge under the key
// "0000:00:02". The node under 03.0 has no device folder or modalias, so its key keeps the
// function suffix.
TEST(Discovery, DisplayGroupsNodesByDevice)
{
    FakeSysfs sysfs;
    sysfs.device("pci0000:00/0000:00:02.0", "pci:v00008086");
    sysfs.device("pci0000:00/0000:00:02.1", "pci:v00008086");
    sysfs.node("video4linux", "pci0000:00/0000:00:02.0/video4linux/video0", 81, 0);
    sysfs.node("sound", "pci0000:00/0000:00:02.1/sound/card0/pcmC0D0c", 116, 24);
    sysfs.node("dvb", "pci0000:00/0000:00:03.0/dvb/dvb0.frontend0", 212, 0);
    void *list = discover_media_devices();
    ASSERT_NE(list, nullptr);
    testing::internal::CaptureStdout();
    display_media_devices(list);
    // Each device prints a blank line and "Device <key>:", then a tab and "name(type, dev M:m) "
    // per node, trailing space included. The capture node shows up under its renamed form hw:0,0.
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "\nDevice pci0000:00/0000:00:02:\n\tvideo0(video, dev 81:0) hw:0,0(pcm capture, dev 116:24) "
        "\nDevice pci0000:00/0000:00:03.0:\n\tdvb0.frontend0(dvb frontend, dev 212:0) \n");
    free_media_devices(list);
}

TEST(Discovery, EachNodeGetsTheDevPathTheKernelNamesIt)
{
    FakeSysfs sysfs;
    const std::string dev = "platform/board/";
    const struct {
        const char *cls, *entry, *node, *path;
    } cases[] = {
        {"video4linux", "v4l-touch0", "v4l-touch0", "/dev/v4l-touch0"},
        {"sound", "card0", "hw:0", nullptr},
        {"sound", "midiC0D0", "midiC0D0", "/dev/snd/midiC0D0"},
        {"sound", "pcmC0D1", "hw:0,1", "/dev/snd/pcmC0D1"},  // renamed, path kept
        {"sound", "seq", "seq", "/dev/snd/seq"},
        {"dvb", "dvb1.ca0", "dvb1.ca0", "/dev/dvb/adapter1/ca0"},
        {"dvb", "dvb1.frontend12", "dvb1.frontend12", "/dev/dvb/adapter1/frontend12"},
        {"dvb", "dvb1", "dvb1", nullptr},
        {"dvb", "dvb1.demux0x", "dvb1.demux0x", nullptr},
    };
    for (const auto &c : cases)
        sysfs.node(c.cls, dev + c.cls + "/" + c.entry, 1, 2);
    void *list = discover_media_devices();
    ASSERT_NE(list, nullptr);
    const std::vector<nodescan_entry_view> all = entries(list);
    ASSERT_EQ(all.size(), std::size(cases));
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        int matches = 0;
        for (const auto &e : all) {
            // A case matches only if the names are equal and the paths are either both null or
            // both equal; the last test rejects pairs where exactly one path is null.
            if (strcmp(e.node, c.node) || (e.path && c.path && strcmp(e.path, c.path)) ||
                (!e.path != !c.path))
                continue;
            matches++;
        }
        EXPECT_EQ(matches, 1);
    }
    free_media_devices(list);
}

// Virtual nodes get keys "virtual<n>" from a counter that keeps rising across calls. Three nodes
// take base..base+2 on the first pass, so the second pass must start at base+3.
TEST(Discovery, VirtualDevicesAreNumberedAcrossTheProcess)
{
    FakeSysfs sysfs;
    sysfs.node("video4linux", "virtual/video4linux/video7", 81, 7);
    sysfs.node("sound", "virtual/sound/timer", 116, 33);
    sysfs.node("sound", "virtual/sound/seq", 116, 1);

    unsigned int first_base = 0;
    for (int pass = 0; pass < 2; pass++) {
        void *list = discover_media_devices();
        ASSERT_NE(list, nullptr);
        auto all = entries(list);
        ASSERT_EQ(all.size(), 3u);
        unsigned int base = 0;
        std::vector<unsigned int> numbers;
        for (const auto &e : all) {
            unsigned int n;
            ASSERT_EQ(sscanf(e.device, "virtual%u", &n), 1) << e.device;
            EXPECT_EQ(e.bus, MEDIA_BUS_VIRTUAL);
            if (e.type == MEDIA_V4L_VIDEO)
                base = n;  // video4linux is scanned first
            numbers.push_back(n);
        }
        std::sort(numbers.begin(), numbers.end());
        EXPECT_EQ(numbers, (std::vector<unsigned int>{base, base + 1, base + 2}));
        if (pass == 0)
            first_base = base;
        else
            EXPECT_EQ(base, first_base + 3);
        // Each virtual node is a device of its own.
        EXPECT_EQ(get_associated_device(list, nullptr, MEDIA_SND_TIMER, "video7", MEDIA_V4L_VIDEO),
                  nullptr);
        free_media_devices(list);
    }
}

TEST(Discovery, UnusableEntriesAreSkipped)
{
    FakeSysfs sysfs;
    const std::string root = sysfs.root();
    sysfs.device("pci0000:00/0000:00:02.0", "pci:v00008086");
    sysfs.node("video4linux", "pci0000:00/0000:00:02.0/video4linux/video0", 81, 0);
    // Dangling link.
    sysfs.link("video4linux", "video20", root + "/devices/gone/video4linux/video20");
    // Resolves outside the devices folder.
    sysfs.write("elsewhere/pci0/video4linux/video21/uevent", "MAJOR=81\n");
    // The uevent file is present, so the only thing wrong with this entry is where its link
    // resolves.
    sysfs.link("video4linux", "video21", root + "/elsewhere/pci0/video4linux/video21");
    // The class name is missing from the resolved path.
    sysfs.device("pci0000:00/0000:00:02.0/video22", nullptr);
    sysfs.link("video4linux", "video22", root + "/devices/pci0000:00/0000:00:02.0/video22");
    // PCI device path without a '.'.
    sysfs.device("pci0000:01", "pci:v00008086");
    sysfs.node("sound", "pci0000:01/sound/card5");
    // USB device path without a '/'.
    sysfs.device("usb9", "usb:v1D6Bp0002");
    sysfs.node("video4linux", "usb9/video4linux/video23");
    // Class folder right in the devices folder: no parent device.
    sysfs.node("dvb", "dvb/dvb3.frontend0");
    // Hidden name.
    sysfs.link("video4linux", ".video24",
               root + "/devices/pci0000:00/0000:00:02.0/video4linux/video0");

    void *list = discover_media_devices();
    ASSERT_NE(list, nullptr);
    auto all = entries(list);
    // Everything added after video0 must be dropped; video0 itself reports the key with its ".0"
    // function removed.
    ASSERT_EQ(all.size(), 1u);
    EXPECT_STREQ(all[0].node, "video0");
    EXPECT_STREQ(all[0].device, "pci0000:00/0000:00:02");
    free_media_devices(list);
}

TEST(Discovery, MachineWithoutMediaNodesGivesNull)
{
    FakeSysfs sysfs;
    // Each check below keeps the tree built by the checks before it, adding one more thing that
    // still yields nothing usable.
    EXPECT_EQ(discover_media_devices(), nullptr);  // no class folders
    sysfs.write("class/video4linux/.keep", "");
    sysfs.write("class/sound/.keep", "");
    EXPECT_EQ(discover_media_devices(), nullptr);  // empty class folders
    sysfs.link("dvb", "dvb0.dvr0", sysfs.root() + "/devices/none");
    EXPECT_EQ(discover_media_devices(), nullptr);  // nothing usable
    // The destructor later resets the root, so pointing it at a missing folder here does not leak
    // into other tests.
    ASSERT_EQ(nodescan_set_sysfs_root((sysfs.root() + "/missing").c_str()), 0);
    EXPECT_EQ(discover_media_devices(), nullptr);  // no sysfs at all
}

TEST(Discovery, UeventLinesAreReadSafely)
{
    FakeSysfs sysfs;
    sysfs.device("pci0000:00/0000:00:02.0", "pci:v00008086");
    sysfs.node("video4linux", "pci0000:00/0000:00:02.0/video4linux/video0");
    // A line longer than the line buffer is ignored whole: its tail
    // ("MAJOR=99" past the buffer) must not be read as a line of its own.
    std::string long_line = "DEVNAME=" + std::string(1015, 'a') + "MAJOR=99\n";
    // None of the lines after MINOR=7 may change the numbers: not the long line's tail, not keys
    // with a near-miss spelling or spacing, not a line with no '=', and not a final "MINOR" that
    // has no value or newline. The long line is 8 + 1015 + 8 = 1031 characters before its newline.
    sysfs.write("devices/pci0000:00/0000:00:02.0/video4linux/video0/uevent",
                "MAJOR=81\nMINOR=7\n" + long_line + "MAJORX=5\nMAJOR =6\nno equals sign\nMINOR");
    void *list = discover_media_devices();
    ASSERT_NE(list, nullptr);
    nodescan_entry_view e;
    ASSERT_EQ(nodescan_entry_at(list, 0, &e), 0);
    EXPECT_EQ(e.major, 81u);
    EXPECT_EQ(e.minor, 7u);
    // The tree holds a single node, so index 1 is out of range.
    EXPECT_EQ(nodescan_entry_at(list, 1, &e), -1);
    free_media_devices(list);
}

TEST(Discovery, PathsTooLongForTheBuffersAreSkipped)
{
    FakeSysfs sysfs;
    // A root just short of PATH_MAX: the class folders below it do not fit.
    std::string root = sysfs.root();
    // Adds '/' plus up to 200 'r's per step until the length reaches PATH_MAX - 20. The last step
    // adds at most the remaining count plus one, so the root ends up PATH_MAX - 20 or PATH_MAX -
    // 19 characters long.
    while (root.size() < PATH_MAX - 20)
        root += "/" + std::string(std::min<size_t>(200, PATH_MAX - 20 - root.size()), 'r');
    std::filesystem::create_directories(root);
    const auto cwd = std::filesystem::current_path();
    // Working inside the long root lets the folders and link be made with short relative paths.
    // The link target climbs two levels from class/video4linux to reach devices.
    std::filesystem::current_path(root);
    std::filesystem::create_directories("class/video4linux");
    std::filesystem::create_directories("devices/platform/v/video4linux/video0");
    std::filesystem::create_symlink("../../devices/platform/v/video4linux/video0",
                                    "class/video4linux/video0");
    std::filesystem::current_path(cwd);

    ASSERT_EQ(nodescan_set_sysfs_root(root.c_str()), 0);
    EXPECT_EQ(discover_media_devices(), nullptr);

    // A root longer than a path buffer is refused and changes nothing.
    sysfs.node("video4linux", "platform/v/video4linux/video1", 81, 1);
    // The root is reset to the normal tree first, so the refused root that follows must leave this
    // one in place and the scan must find video1.
    ASSERT_EQ(nodescan_set_sysfs_root(sysfs.root().c_str()), 0);
    EXPECT_EQ(nodescan_set_sysfs_root((root + std::string(100, 'x')).c_str()), -1);
    void *list = discover_media_devices();
    EXPECT_EQ(nodescan_count(list), 1u);
    free_media_devices(list);
}

TEST(Discovery, MediaDeviceTypeTexts)
{
    EXPECT_STREQ(media_device_type(MEDIA_V4L_SUBDEV), "v4l subdevice");
    EXPECT_STREQ(media_device_type(MEDIA_DVB_CA), "dvb conditional access");
    EXPECT_STREQ(media_device_type(MEDIA_DVB_OSD), "dvb OSD");
    EXPECT_STREQ(media_device_type(MEDIA_SND_CONTROL), "mixer");
    EXPECT_STREQ(media_device_type(MEDIA_SND_SEQ), "sound sequencer");
    EXPECT_STREQ(media_device_type(NONE), "unknown");
    EXPECT_STREQ(media_device_type(UNKNOWN), "unknown");
    // A value cast from a plain number also yields "unknown".
    EXPECT_STREQ(media_device_type(static_cast<device_type>(4)), "unknown");
}

// Allocation hook: counts allocations and refuses the one numbered fail_at.
int allocations;
int fail_at;

// Counts every call, the refused one included, and returns nonzero only for allocation number
// fail_at; with fail_at = -1 it only counts.
int refuse_one() { return allocations++ == fail_at; }

TEST(Discovery, OutOfMemoryReleasesEverythingAndGivesNull)
{
    FakeSysfs sysfs;
    sysfs.device("pci0000:00/0000:00:02.0", "pci:v00008086");
    sysfs.node("video4linux", "pci0000:00/0000:00:02.0/video4linux/video0", 81, 0);
    sysfs.node("sound", "pci0000:00/0000:00:02.0/sound/card0/pcmC0D0p", 116, 16);
    sysfs.node("sound", "virtual/sound/timer", 116, 33);

    // The handle, then per node one array growth and three copies (key,
    // name, /dev path), and one more for the renamed sound node.
    allocations = 0;
    fail_at = -1;
    nodescan_set_alloc_hook(refuse_one);
    void *list = discover_media_devices();
    ASSERT_NE(list, nullptr);
    free_media_devices(list);
    // With one handle, three nodes at four allocations each and one rename: 1 + 12 + 1 = 14.
    EXPECT_EQ(allocations, 1 + 3 * 4 + 1);

    const int total = allocations;
    // Each run refuses a different one of the counted allocations, and every single refusal must
    // make discovery return null.
    for (fail_at = 0; fail_at < total; fail_at++) {
        allocations = 0;
        EXPECT_EQ(discover_media_devices(), nullptr) << "allocation " << fail_at;
    }
    // Clears the hook so later tests allocate without it.
    nodescan_set_alloc_hook(nullptr);
}

}  // namespace
