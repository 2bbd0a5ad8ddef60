/*
 * Holds one row per sample node with what discovery should report for it, and builds the matching
 * fake tree. build_sample_machine first creates the parent device folders with their modalias
 * files and then one node per row, so a single table drives both the tree and the tests'
 * expectations. A row's key is the device folder discovery should report. For the USB camera that
 * is the device above its interfaces, and for the TV card it is the PCI path with the function
 * suffix dropped.
 */
#include "sample_machine.h"

// The camera's nodes sit under interfaces :1.0 and :1.2 of this device, yet every camera row
// expects this bare device path as its key.
#define USB_CAMERA "pci0000:00/0000:00:1d.7/usb1/1-4"
// No function suffix here: rows append ".0" or ".1", and both functions are expected to map to
// this one key.
#define TV_CARD    "pci0000:00/0000:00:1e.0/0000:05:00"
#define DVB_CARD   "pci0000:00/0000:00:1c.0/0000:06:00"

// Only these two keys are exported; tests spell out the DVB card key as a literal.
const char *const usb_camera_key = USB_CAMERA;
const char *const tv_card_key = TV_CARD;

// clang-format off
const std::vector<SampleNode> sample_nodes = {
	// USB camera: video under interface :1.0, sound under :1.2.
	{"video4linux", USB_CAMERA "/1-4:1.0/video4linux/video0", 81, 0, USB_CAMERA, "video0", MEDIA_V4L_VIDEO, MEDIA_BUS_USB},
	{"video4linux", USB_CAMERA "/1-4:1.0/video4linux/v4l-subdev0", 81, 9, USB_CAMERA, "v4l-subdev0", MEDIA_V4L_SUBDEV, MEDIA_BUS_USB},
	{"sound", USB_CAMERA "/1-4:1.2/sound/card1", -1, 0, USB_CAMERA, "hw:1", MEDIA_SND_CARD, MEDIA_BUS_USB},
	{"sound", USB_CAMERA "/1-4:1.2/sound/card1/controlC1", 116, 10, USB_CAMERA, "hw:1", MEDIA_SND_CONTROL, MEDIA_BUS_USB},
	{"sound", USB_CAMERA "/1-4:1.2/sound/card1/pcmC1D0c", 116, 11, USB_CAMERA, "hw:1,0", MEDIA_SND_CAP, MEDIA_BUS_USB},
	// PCI TV card: function .0 video, function .1 sound.
	{"video4linux", TV_CARD ".0/video4linux/video1", 81, 1, TV_CARD, "video1", MEDIA_V4L_VIDEO, MEDIA_BUS_PCI},
	{"video4linux", TV_CARD ".0/video4linux/video2", 81, 4, TV_CARD, "video2", MEDIA_V4L_VIDEO, MEDIA_BUS_PCI},
	{"video4linux", TV_CARD ".0/video4linux/vbi1", 81, 2, TV_CARD, "vbi1", MEDIA_V4L_VBI, MEDIA_BUS_PCI},
	{"video4linux", TV_CARD ".0/video4linux/radio0", 81, 3, TV_CARD, "radio0", MEDIA_V4L_RADIO, MEDIA_BUS_PCI},
	{"sound", TV_CARD ".1/sound/card2/pcmC2D0c", 116, 20, TV_CARD, "hw:2,0", MEDIA_SND_CAP, MEDIA_BUS_PCI},
	{"sound", TV_CARD ".1/sound/card2/pcmC2D0p", 116, 21, TV_CARD, "hw:2,0", MEDIA_SND_OUT, MEDIA_BUS_PCI},
	{"sound", TV_CARD ".1/sound/card2/hwC2D0", 116, 22, TV_CARD, "hw:2,0", MEDIA_SND_HW, MEDIA_BUS_PCI},
	{"sound", TV_CARD ".1/sound/card2/midiC2D0", 116, 23, TV_CARD, "midiC2D0", UNKNOWN, MEDIA_BUS_PCI},
	// DVB card with every node kind.
	{"dvb", DVB_CARD ".0/dvb/dvb0.video0", 212, 1, DVB_CARD, "dvb0.video0", MEDIA_DVB_VIDEO, MEDIA_BUS_PCI},
	{"dvb", DVB_CARD ".0/dvb/dvb0.audio0", 212, 2, DVB_CARD, "dvb0.audio0", MEDIA_DVB_AUDIO, MEDIA_BUS_PCI},
	{"dvb", DVB_CARD ".0/dvb/dvb0.sec0", 212, 3, DVB_CARD, "dvb0.sec0", MEDIA_DVB_SEC, MEDIA_BUS_PCI},
	{"dvb", DVB_CARD ".0/dvb/dvb0.frontend0", 212, 0, DVB_CARD, "dvb0.frontend0", MEDIA_DVB_FRONTEND, MEDIA_BUS_PCI},
	{"dvb", DVB_CARD ".0/dvb/dvb0.demux0", 212, 4, DVB_CARD, "dvb0.demux0", MEDIA_DVB_DEMUX, MEDIA_BUS_PCI},
	{"dvb", DVB_CARD ".0/dvb/dvb0.dvr0", 212, 5, DVB_CARD, "dvb0.dvr0", MEDIA_DVB_DVR, MEDIA_BUS_PCI},
	{"dvb", DVB_CARD ".0/dvb/dvb0.ca0", 212, 6, DVB_CARD, "dvb0.ca0", MEDIA_DVB_CA, MEDIA_BUS_PCI},
	{"dvb", DVB_CARD ".0/dvb/dvb0.net0", 212, 7, DVB_CARD, "dvb0.net0", MEDIA_DVB_NET, MEDIA_BUS_PCI},
	{"dvb", DVB_CARD ".0/dvb/dvb0.osd0", 212, 8, DVB_CARD, "dvb0.osd0", MEDIA_DVB_OSD, MEDIA_BUS_PCI},
	// Names that match several rules: the later of audio/sec wins, "net" is
	// tested before "ca".
	{"dvb", DVB_CARD ".0/dvb/dvb0.audiosec9", 212, 9, DVB_CARD, "dvb0.audiosec9", MEDIA_DVB_SEC, MEDIA_BUS_PCI},
	{"dvb", DVB_CARD ".0/dvb/dvb0.canet9", 212, 10, DVB_CARD, "dvb0.canet9", MEDIA_DVB_NET, MEDIA_BUS_PCI},
	// Platform devices: no modalias file, or one of another bus; the key
	// keeps its '.'. Card 65535 cannot be told from "no card number".
	{"video4linux", "platform/vivid.0/video4linux/video3", 81, 5, "platform/vivid.0", "video3", MEDIA_V4L_VIDEO, MEDIA_BUS_UNKNOWN},
	{"video4linux", "platform/vivid.0/video4linux/v4l-touch0", 81, 6, "platform/vivid.0", "v4l-touch0", UNKNOWN, MEDIA_BUS_UNKNOWN},
	{"sound", "platform/soc-audio/sound/card65535", -1, 0, "platform/soc-audio", "card65535", MEDIA_SND_CARD, MEDIA_BUS_UNKNOWN},
	{"sound", "platform/soc-audio/sound/card65535/pcmC65535D0p", 116, 30, "platform/soc-audio", "pcmC65535D0p", MEDIA_SND_OUT, MEDIA_BUS_UNKNOWN},
	// A PCM node of no known direction is renamed all the same.
	{"sound", "platform/soc-audio/sound/card65535/pcmC3D1", 116, 31, "platform/soc-audio", "hw:3,1", UNKNOWN, MEDIA_BUS_UNKNOWN},
};
// clang-format on

void build_sample_machine(FakeSysfs &sysfs)
{
    // The USB device and both of its interfaces get modalias files, while the rows only ever name
    // the device itself as the key.
    sysfs.device(USB_CAMERA, "usb:v046Dp0825d0010dcEFdsc02dp01");
    sysfs.device(USB_CAMERA "/1-4:1.0", "usb:v046Dp0825d0010dcEFdsc02dp01ic0Eisc01ip00in00");
    sysfs.device(USB_CAMERA "/1-4:1.2", "usb:v046Dp0825d0010dcEFdsc02dp01ic01isc01ip00in02");
    // The two TV card functions get separate modalias files, yet the table expects one shared key
    // for both.
    sysfs.device(TV_CARD ".0", "pci:v0000109Ed0000036Esv00000070sd00003401bc04sc00i00");
    sysfs.device(TV_CARD ".1", "pci:v0000109Ed00000878sv00000070sd00003401bc04sc80i00");
    sysfs.device(DVB_CARD ".0", "pci:v00001131d00007146sv000013C2sd00001019bc04sc80i00");
    // No modalias file, so the vivid rows expect MEDIA_BUS_UNKNOWN and a key that keeps its '.'.
    sysfs.device("platform/vivid.0", nullptr);
    // A modalias of neither the usb nor the pci kind; the soc-audio rows likewise expect
    // MEDIA_BUS_UNKNOWN.
    sysfs.device("platform/soc-audio", "platform:soc-audio");
    // Rows with major -1 (the card1 and card65535 folders) get no uevent file, and the tests
    // expect 0:0 for them. Nested rows such as card1/controlC1 work in any order, because
    // create_directories makes every missing parent folder.
    for (const SampleNode &n : sample_nodes)
        sysfs.node(n.cls, n.path, n.major, n.minor);
}
