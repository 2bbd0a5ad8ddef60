// The nodescan command on the sample tree built by make-sample-sysfs.sh and
// on small trees.
#include "fake_sysfs.h"
#include "support/run.h"
#include "toolkit_version.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Standard error goes along with standard output.
run_result run(const std::string &command) { return run_shell(command + " 2>&1"); }

run_result nodescan(const FakeSysfs &sysfs, const std::string &args)
{
    return run(shell_quote(NODESCAN_PROGRAM) + " --sysfs-root " + shell_quote(sysfs.root()) + " " +
               args);
}

// Fixture that fills a fresh fake tree by running the sample script on its root; if the script
// exits nonzero the test stops before nodescan is ever run.
class SampleTree : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(run(shell_quote(SAMPLE_SCRIPT) + " " + shell_quote(sysfs.root())).status, 0);
    }
    FakeSysfs sysfs;
};

TEST_F(SampleTree, ListsDevicesAndTheirNodes)
{
    run_result r = nodescan(sysfs, "");
    EXPECT_EQ(r.status, 0);
    // The plain listing opens with an empty line, then gives each device a "Device" line and one
    // tab-indented line of nodes, each written as name(type, dev major:minor) and followed by a
    // space, so every node line ends in a space before its newline.
    EXPECT_EQ(
        r.out,
        "\nDevice pci0000:00/0000:00:14.0/usb1/1-2:\n"
        "\tvideo0(video, dev 81:0) video1(video, dev 81:1) hw:1(sound card, dev 0:0) "
        "hw:1,0(pcm capture, dev 116:9) hw:1(mixer, dev 116:8) \n"
        "Device pci0000:00/0000:00:1c.0/0000:03:00:\n"
        "\tvideo2(video, dev 81:2) vbi0(vbi, dev 81:3) dvb0.frontend0(dvb frontend, dev 212:0) "
        "dvb0.demux0(dvb demux, dev 212:1) dvb0.dvr0(dvb dvr, dev 212:2) dvb0.net0(dvb net, dev 212:3) \n"
        "Device pci0000:00/0000:00:1f:\n"
        "\thw:0(sound card, dev 0:0) hw:0,0(pcm capture, dev 116:4) hw:0,0(pcm output, dev 116:3) "
        "hw:0(mixer, dev 116:2) hw:0,0(sound hardware, dev 116:5) \n"
        "Device virtual0:\n\tvideo10(video, dev 81:10) \n"
        "Device virtual1:\n\ttimer(sound timer, dev 116:33) \n");
}

TEST_F(SampleTree, AssocListsTheOtherNodesOfTheDevice)
{
    // Arguments may be bare node names or /dev paths. The node asked about is left out of its own
    // answer. A node alone in its device exits 1, as an unknown name does, but with its own
    // message.
    const struct {
        const char *arg;
        int status;
        const char *out;
    } cases[] = {
        {"video0", 0, "video1 (video)\nhw:1 (sound card)\nhw:1,0 (pcm capture)\nhw:1 (mixer)\n"},
        {"/dev/hw:1,0", 0, "video0 (video)\nvideo1 (video)\nhw:1 (sound card)\nhw:1 (mixer)\n"},
        {"dvb0.dvr0", 0,
         "video2 (video)\nvbi0 (vbi)\ndvb0.frontend0 (dvb frontend)\ndvb0.demux0 (dvb demux)\n"
         "dvb0.net0 (dvb net)\n"},
        {"/dev/video10", 1, "nodescan: video10 has no associated nodes\n"},
        {"video9", 1, "nodescan: no media node named video9\n"},
    };
    // Each case starts a separate nodescan process; SCOPED_TRACE puts the argument into any
    // failure message.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        run_result r = nodescan(sysfs, std::string("--assoc ") + c.arg);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(SampleTree, JsonHasOneObjectPerNode)
{
    run_result r = nodescan(sysfs, "--json");
    EXPECT_EQ(r.status, 0);
    // rfind with start 0 only matches at the very beginning, so this checks that the output opens
    // with the array bracket followed by the first object.
    EXPECT_EQ(
        r.out.rfind(
            "[\n  {\"device\": \"pci0000:00/0000:00:14.0/usb1/1-2\", \"node\": \"video0\", "
            "\"type\": \"video\", \"bus\": \"usb\", \"major\": 81, \"minor\": 0, \"path\": \"/dev/video0\"},\n",
            0),
        0u);
    EXPECT_NE(
        r.out.find(
            "\n  {\"device\": \"pci0000:00/0000:00:1f\", \"node\": \"hw:0,0\", \"type\": "
            "\"pcm output\", \"bus\": \"pci\", \"major\": 116, \"minor\": 3, \"path\": \"/dev/snd/pcmC0D0p\"},\n"),
        std::string::npos);
    // The last object has no trailing comma and is followed directly by the closing bracket and a
    // newline.
    EXPECT_NE(
        r.out.find(
            "\n  {\"device\": \"virtual1\", \"node\": \"timer\", \"type\": \"sound timer\", "
            "\"bus\": \"virtual\", \"major\": 116, \"minor\": 33, \"path\": \"/dev/snd/timer\"}\n]\n"),
        std::string::npos);
    // Counts objects by the newline and two spaces that open each one; at++ steps past a match so
    // it is not found again. 18 is the node count of the plain listing: 5 + 6 + 5 + 1 + 1.
    size_t objects = 0;
    for (size_t at = 0; (at = r.out.find("\n  {", at)) != std::string::npos; at++)
        objects++;
    EXPECT_EQ(objects, 18u);
}

TEST_F(SampleTree, JsonGivesEachNodesDevPath)
{
    run_result r = nodescan(sysfs, "--json");
    EXPECT_EQ(r.status, 0);
    // The sound card node, whose numbers are 0:0, gets a null path, while ALSA and DVB nodes map
    // to paths under /dev/snd and /dev/dvb/adapterN.
    for (
        const char *node : {
            "\"node\": \"hw:1\", \"type\": \"sound card\", \"bus\": \"usb\", \"major\": 0, \"minor\": 0, \"path\": null}",
            "\"node\": \"hw:1,0\", \"type\": \"pcm capture\", \"bus\": \"usb\", \"major\": 116, \"minor\": 9, \"path\": \"/dev/snd/pcmC1D0c\"}",
            "\"node\": \"hw:1\", \"type\": \"mixer\", \"bus\": \"usb\", \"major\": 116, \"minor\": 8, \"path\": \"/dev/snd/controlC1\"}",
            "\"node\": \"hw:0,0\", \"type\": \"sound hardware\", \"bus\": \"pci\", \"major\": 116, \"minor\": 5, \"path\": \"/dev/snd/hwC0D0\"}",
            "\"node\": \"vbi0\", \"type\": \"vbi\", \"bus\": \"pci\", \"major\": 81, \"minor\": 3, \"path\": \"/dev/vbi0\"}",
            "\"node\": \"dvb0.frontend0\", \"type\": \"dvb frontend\", \"bus\": \"pci\", \"major\": 212, \"minor\": 0, \"path\": \"/dev/dvb/adapter0/frontend0\"}",
        }) {
        EXPECT_NE(r.out.find(node), std::string::npos) << node;
    }
}

TEST_F(SampleTree, AssocTakesAlsaAndDvbDevicePaths)
{
    // /dev/snd/pcmC0D0c picks out the capture node hw:0,0, so the answer still lists the output
    // node hw:0,0. An unknown card or adapter number is reported by the path's last component.
    const struct {
        const char *arg;
        int status;
        const char *out;
    } cases[] = {
        // The capture node only: the playback node of the same name is listed.
        {"/dev/snd/pcmC0D0c", 0,
         "hw:0 (sound card)\nhw:0,0 (pcm output)\nhw:0 (mixer)\nhw:0,0 (sound hardware)\n"},
        {"/dev/snd/controlC1", 0,
         "video0 (video)\nvideo1 (video)\nhw:1 (sound card)\nhw:1,0 (pcm capture)\n"},
        {"/dev/dvb/adapter0/frontend0", 0,
         "video2 (video)\nvbi0 (vbi)\ndvb0.demux0 (dvb demux)\ndvb0.dvr0 (dvb dvr)\ndvb0.net0 (dvb net)\n"},
        {"/dev/snd/timer", 1, "nodescan: timer has no associated nodes\n"},
        {"/dev/snd/pcmC7D0c", 1, "nodescan: no media node named pcmC7D0c\n"},
        {"/dev/dvb/adapter1/frontend0", 1, "nodescan: no media node named frontend0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        run_result r = nodescan(sysfs, std::string("--assoc ") + c.arg);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
    }
}

TEST_F(SampleTree, FailedWriteToStandardOutputIsAnError)
{
    for (const char *args : {"", "--json", "--assoc video0", "--help", "--version"}) {
        SCOPED_TRACE(args);
        // Writing to /dev/full fails with ENOSPC. The braces group the command so that run's
        // trailing 2>&1 applies to the group, which sends the error message to r.out while
        // standard output goes to /dev/full.
        run_result r = run("{ " + std::string(NODESCAN_PROGRAM) + " --sysfs-root '" + sysfs.root() +
                           "' " + args + " >/dev/full; }");
        // The status is 2 even for --help and --version, which exit 0 when the write succeeds.
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "nodescan: error writing standard output: No space left on device\n");
    }
}

TEST(NodescanTool, MissingSysfsRootIsAnError)
{
    FakeSysfs sysfs;
    // A plain file as the root gives the "Not a directory" case.
    sysfs.write("plain-file", "x");
    const struct {
        std::string root, message;
    } cases[] = {
        {sysfs.root() + "/missing", "nodescan: cannot read sysfs root " + sysfs.root() +
                                        "/missing: No such file or directory\n"},
        {sysfs.root() + "/plain-file",
         "nodescan: cannot read sysfs root " + sysfs.root() + "/plain-file: Not a directory\n"},
    };
    for (const auto &c : cases) {
        // Every mode fails the same way, with status 2 and one message.
        for (const char *args : {"", "--json", "--assoc video0"}) {
            SCOPED_TRACE(c.root + " " + args);
            run_result r =
                run(std::string(NODESCAN_PROGRAM) + " --sysfs-root '" + c.root + "' " + args);
            EXPECT_EQ(r.status, 2);
            EXPECT_EQ(r.out, c.message);
        }
    }
}

TEST(NodescanTool, Version)
{
    run_result r = run(std::string(NODESCAN_PROGRAM) + " --version");
    EXPECT_EQ(r.status, 0);
    // TOOLKIT_VERSION is a string literal joined to the others at compile time.
    EXPECT_EQ(r.out, "nodescan " TOOLKIT_VERSION "\n");
}

TEST(NodescanTool, JsonEscapesNames)
{
    FakeSysfs sysfs;
    sysfs.node("video4linux", "platform/q\"b\\s/video4linux/video\"0", 81, 0);
    run_result r = nodescan(sysfs, "--json");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.out,
        "[\n  {\"device\": \"platform/q\\\"b\\\\s\", \"node\": \"video\\\"0\", \"type\": \"video\", "
        "\"bus\": \"unknown\", \"major\": 81, \"minor\": 0, \"path\": \"/dev/video\\\"0\"}\n]\n");
}

TEST(NodescanTool, NothingFoundAndUsageErrors)
{
    FakeSysfs sysfs;
    // An empty tree: the plain and --assoc modes print a message, --json prints an empty array,
    // and all three exit 1.
    run_result r = nodescan(sysfs, "");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "nodescan: no media devices found\n");
    r = nodescan(sysfs, "--json");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "[]\n");
    r = nodescan(sysfs, "--assoc video0");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "nodescan: no media devices found\n");
    // An unknown option, a stray argument, --json together with --assoc, and --assoc without its
    // value each exit 2 and print the usage text.
    for (const char *bad : {"--bogus", "extra", "--json --assoc video0", "--assoc"}) {
        SCOPED_TRACE(bad);
        r = nodescan(sysfs, bad);
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.out.find("Usage: nodescan"), std::string::npos);
    }
}

}  // namespace
