// The association queries on the sample machine and on small trees.
#include "fake_sysfs.h"
#include "get_media_devices.h"
#include "nodescan_list.h"
#include "sample_machine.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <string>
#include <unistd.h>

// Defined in the C unit c_caller.c.
extern "C" const char *c_caller_query(void *list);
// Both are declared extern "C" so they link against the C unit's symbols; the list goes to C as a
// plain void pointer.
extern "C" const char *c_caller_type_text(void);

namespace {

class SampleMachine : public testing::Test {
protected:
    // The tree is built before discovery because discover_media_devices takes no root and the list
    // is made from whatever the fake tree holds at that moment; TearDown frees the list.
    void SetUp() override
    {
        build_sample_machine(sysfs);
        list = discover_media_devices();
        ASSERT_NE(list, nullptr);
    }
    void TearDown() override { free_media_devices(list); }

    FakeSysfs sysfs;
    void *list = nullptr;
};

// Maps null to "(null)" so that EXPECT_EQ can compare nullable C strings as text and failure
// messages show which side was null.
std::string text(const char *s) { return s ? s : "(null)"; }

// last_seek is the previous answer to continue after, or null to start. seek_device is a node name
// or a /dev path. A null expected means there is no answer.
struct AssocCase {
    const char *last_seek;
    device_type desired;
    const char *seek_device;
    device_type seek_type;
    const char *expected;
};

TEST_F(SampleMachine, GetAssociatedDevice)
{
    // Seek mode finds seek_device among the nodes of seek_type and returns the next desired-type
    // node after it in the same device's run. The cases show list mode whenever seek_type is NONE
    // or seek_device is empty or null; it scans the whole list past last_seek.
    const AssocCase cases[] = {
        // Seek mode: only nodes after the seek node in its device run.
        {nullptr, MEDIA_SND_CAP, "video0", MEDIA_V4L_VIDEO, "hw:1,0"},
        {nullptr, MEDIA_SND_CAP, "/dev/video0", MEDIA_V4L_VIDEO, "hw:1,0"},
        {nullptr, MEDIA_V4L_VIDEO, "hw:1,0", MEDIA_SND_CAP, nullptr},
        {nullptr, MEDIA_SND_CONTROL, "hw:1,0", MEDIA_SND_CAP, "hw:1"},
        {nullptr, MEDIA_SND_OUT, "/dev/video1", MEDIA_V4L_VIDEO, "hw:2,0"},
        {nullptr, MEDIA_V4L_RADIO, "video1", MEDIA_V4L_VIDEO, "radio0"},
        {nullptr, MEDIA_V4L_VIDEO, "video1", MEDIA_V4L_VIDEO, "video2"},
        {nullptr, MEDIA_V4L_VIDEO, "video2", MEDIA_V4L_VIDEO, nullptr},
        {nullptr, MEDIA_V4L_VBI, "video0", MEDIA_V4L_VIDEO, nullptr},  // vbi1 is another device's
        {nullptr, MEDIA_SND_CAP, "video3", MEDIA_V4L_VIDEO, nullptr},  // the list ends
        {nullptr, MEDIA_SND_CAP, "video0", MEDIA_V4L_VBI, nullptr},    // seek type differs
        {nullptr, MEDIA_SND_CAP, "video9", MEDIA_V4L_VIDEO, nullptr},  // no such node
        {nullptr, MEDIA_DVB_DEMUX, "dvb0.frontend0", MEDIA_DVB_FRONTEND, "dvb0.demux0"},
        // Seek mode continuing after a previous answer.
        {"video2", MEDIA_V4L_VIDEO, "video1", MEDIA_V4L_VIDEO, nullptr},
        {"vbi1", MEDIA_SND_CAP, "video1", MEDIA_V4L_VIDEO, "hw:2,0"},
        {"hw:2,0", MEDIA_SND_OUT, "video1", MEDIA_V4L_VIDEO, nullptr},  // passes over both hw:2,0
        {"video0", MEDIA_SND_CAP, "video1", MEDIA_V4L_VIDEO, nullptr},  // not in the run
        // List mode: the whole list.
        {nullptr, MEDIA_V4L_VBI, "video0", NONE, "vbi1"},
        {nullptr, MEDIA_SND_CAP, "", MEDIA_V4L_VIDEO, "hw:1,0"},
        {nullptr, MEDIA_V4L_SUBDEV, nullptr, MEDIA_V4L_VIDEO, "v4l-subdev0"},
        {nullptr, MEDIA_SND_TIMER, "", NONE, nullptr},
        {"hw:1,0", MEDIA_SND_CAP, "", NONE, "hw:2,0"},
        {"hw:2,0", MEDIA_SND_OUT, "", NONE, "pcmC65535D0p"},  // passes over both hw:2,0
        {"video1", MEDIA_V4L_VIDEO, "", NONE, "video2"},
        {"video2", MEDIA_V4L_VIDEO, "", NONE, "video3"},
        {"nosuch", MEDIA_V4L_VIDEO, "", NONE, nullptr},
    };
    for (const AssocCase &c : cases) {
        SCOPED_TRACE(text(c.last_seek) + " " + media_device_type(c.desired) + " " +
                     text(c.seek_device) + " " + std::to_string(c.seek_type));
        // text() on both sides lets a null answer be compared with a null expectation.
        EXPECT_EQ(
            text(get_associated_device(list, c.last_seek, c.desired, c.seek_device, c.seek_type)),
            text(c.expected));
    }
    // A null list gives null in both seek mode and list mode.
    EXPECT_EQ(get_associated_device(nullptr, nullptr, MEDIA_SND_CAP, "video0", MEDIA_V4L_VIDEO),
              nullptr);
    EXPECT_EQ(get_associated_device(nullptr, nullptr, MEDIA_SND_CAP, "", NONE), nullptr);
}

TEST_F(SampleMachine, AnswersPointIntoTheList)
{
    // The check is on pointers, not on text, so it passes only if the answer is one of the node
    // pointers stored in the list.
    const char *a = get_associated_device(list, nullptr, MEDIA_SND_CAP, "video0", MEDIA_V4L_VIDEO);
    nodescan_entry_view e;
    bool found = false;
    // The walk stops at the first index for which nodescan_entry_at returns nonzero.
    for (unsigned int i = 0; nodescan_entry_at(list, i, &e) == 0; i++)
        found = found || e.node == a;
    EXPECT_TRUE(found);
}

struct NotAssocCase {
    const char *last_seek;
    device_type desired;
    device_type not_desired;
    const char *expected;
};

TEST_F(SampleMachine, GetNotAssociatedDevice)
{
    // Each answer is the first node of the desired type found in a device run that has no node of
    // the unwanted type. With last_seek set, the search resumes right after that node.
    const NotAssocCase cases[] = {
        // The unwanted type sorts after the wanted one in a run...
        {nullptr, MEDIA_V4L_VIDEO, MEDIA_SND_CAP, "video3"},
        {nullptr, MEDIA_V4L_VIDEO, MEDIA_V4L_SUBDEV, "video1"},
        // ...or before it.
        {nullptr, MEDIA_SND_OUT, MEDIA_V4L_VIDEO, "pcmC65535D0p"},
        {nullptr, MEDIA_SND_CAP, MEDIA_V4L_VIDEO, nullptr},
        {nullptr, MEDIA_SND_OUT, MEDIA_SND_CAP, "pcmC65535D0p"},
        {nullptr, MEDIA_DVB_FRONTEND, MEDIA_V4L_VIDEO, "dvb0.frontend0"},
        {nullptr, MEDIA_SND_SEQ, MEDIA_V4L_VIDEO, nullptr},
        {nullptr, MEDIA_V4L_VIDEO, UNKNOWN, "video0"},
        // After last_seek, the rest of its run is judged as a run of its own.
        {"video0", MEDIA_V4L_SUBDEV, MEDIA_V4L_VIDEO, "v4l-subdev0"},
        {"video0", MEDIA_V4L_VIDEO, MEDIA_V4L_VBI, "video3"},
        {"video3", MEDIA_V4L_VIDEO, MEDIA_SND_CAP, nullptr},
        {"video1", MEDIA_V4L_VIDEO, UNKNOWN, nullptr},  // the last run holds both
        {"nosuch", MEDIA_V4L_VIDEO, MEDIA_SND_CAP, nullptr},
    };
    for (const NotAssocCase &c : cases) {
        SCOPED_TRACE(text(c.last_seek) + " " + media_device_type(c.desired) + " / " +
                     media_device_type(c.not_desired));
        EXPECT_EQ(text(get_not_associated_device(list, c.last_seek, c.desired, c.not_desired)),
                  text(c.expected));
    }
    EXPECT_EQ(get_not_associated_device(nullptr, nullptr, MEDIA_V4L_VIDEO, MEDIA_SND_CAP), nullptr);
}

TEST_F(SampleMachine, FgetAssociatedDeviceRejectsOtherDescriptors)
{
    // A regular file.
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    // CaptureStderr lets the test check the diagnostic that fget_associated_device prints on
    // standard error before it returns null.
    testing::internal::CaptureStderr();
    EXPECT_EQ(fget_associated_device(list, nullptr, MEDIA_SND_CAP, fileno(f), MEDIA_V4L_VIDEO),
              nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "File descriptor is not a char device\n");
    fclose(f);

    // A closed descriptor (closed after the capture has taken its own).
    testing::internal::CaptureStderr();
    // The fd is opened only after CaptureStderr has taken its own duplicate descriptor, so closing
    // it leaves a number that names no open descriptor while the query runs.
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(fget_associated_device(list, nullptr, MEDIA_SND_CAP, fd, MEDIA_V4L_VIDEO), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Can't get file status: Bad file descriptor\n");

    // A character device that is not in the list.
    fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);
    testing::internal::CaptureStderr();
    // /dev/null is a character device, so it passes the type check. Because it is not in the list,
    // the query returns null with no message, and so does a null list.
    EXPECT_EQ(fget_associated_device(list, nullptr, MEDIA_SND_CAP, fd, MEDIA_V4L_VIDEO), nullptr);
    EXPECT_EQ(fget_associated_device(nullptr, nullptr, MEDIA_SND_CAP, fd, MEDIA_V4L_VIDEO),
              nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    close(fd);
}

// A USB device with one video node that has /dev/null's numbers (1:3) and
// three capture nodes.
TEST(Queries, IteratingOverTheNodesOfOneDevice)
{
    FakeSysfs sysfs;
    const std::string dev = "pci0000:00/0000:00:14.0/usb3/3-2";
    sysfs.device(dev, "usb:v0BDAp58B0");
    sysfs.device(dev + "/3-2:1.0", "usb:v0BDAp58B0ic0E");
    sysfs.device(dev + "/3-2:1.3", "usb:v0BDAp58B0ic01");
    // The node gets /dev/null's numbers, 1:3, so fget_associated_device, which matches by the
    // device numbers behind the descriptor, finds video0 through an open /dev/null.
    sysfs.node("video4linux", dev + "/3-2:1.0/video4linux/video0", 1, 3);
    for (int d = 0; d < 3; d++)
        sysfs.node("sound", dev + "/3-2:1.3/sound/card4/pcmC4D" + std::to_string(d) + "c", 116,
                   40 + d);
    void *list = discover_media_devices();
    ASSERT_NE(list, nullptr);
    int fd = open("/dev/null", O_RDONLY);
    ASSERT_GE(fd, 0);

    // Each call passes back the previous answer as last_seek. The three capture nodes pcmC4D0c to
    // pcmC4D2c come out as hw:4,0 to hw:4,2, and the final null checks that the iteration ends
    // after them.
    const char *expected[] = {"hw:4,0", "hw:4,1", "hw:4,2", nullptr};
    const char *by_name = nullptr, *by_fd = nullptr;
    for (const char *want : expected) {
        by_name = get_associated_device(list, by_name, MEDIA_SND_CAP, "video0", MEDIA_V4L_VIDEO);
        by_fd = fget_associated_device(list, by_fd, MEDIA_SND_CAP, fd, MEDIA_V4L_VIDEO);
        EXPECT_EQ(text(by_name), text(want));
        EXPECT_EQ(text(by_fd), text(want));
    }
    // Seeking with capture as the seek type finds nothing: the node with /dev/null's numbers is a
    // video node.
    EXPECT_EQ(text(fget_associated_device(list, nullptr, MEDIA_SND_CAP, fd, MEDIA_SND_CAP)),
              "(null)");
    close(fd);
    free_media_devices(list);
}

TEST_F(SampleMachine, CallableFromC)
{
    // The C unit gets the same answer as the first seek-mode case, and the "pcm capture" text for
    // its type.
    EXPECT_EQ(text(c_caller_query(list)), "hw:1,0");
    EXPECT_EQ(text(c_caller_type_text()), "pcm capture");
}

}  // namespace
