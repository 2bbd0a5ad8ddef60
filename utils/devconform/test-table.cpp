/*
 * Run order of the test entries. Entries read counters that earlier entries
 * fill: tuners and modulators before the frequency, input and output tests;
 * the audio enumerations before the inputs and outputs; inputs and outputs
 * before their audio tests and the video standard tests; control
 * enumeration before the control get/set tests; format enumeration and the
 * framebuffer test before the format test. The buffer and streaming tests
 * run last: they change the device's state the most.
 */
#include "tests.h"

const test_entry test_table[] = {
    /* v4l2-test-debug */
    {"Debug ioctls", "VIDIOC_DBG_G_CHIP_IDENT", testChipIdent, "v4l2-test-debug"},
    {"Debug ioctls", "VIDIOC_DBG_G/S_REGISTER", testRegister, "v4l2-test-debug"},
    {"Debug ioctls", "VIDIOC_LOG_STATUS", testLogStatus, "v4l2-test-debug"},

    /* v4l2-test-input-output */
    {"Input/Output ioctls", "VIDIOC_G/S_TUNER", testTuner, "v4l2-test-input-output"},
    {"Input/Output ioctls", "VIDIOC_G/S_MODULATOR", testModulator, "v4l2-test-input-output"},
    {"Input/Output ioctls", "VIDIOC_G/S_FREQUENCY (tuners)", testTunerFreq,
     "v4l2-test-input-output"},
    {"Input/Output ioctls", "VIDIOC_G/S_FREQUENCY (modulators)", testModulatorFreq,
     "v4l2-test-input-output"},
    {"Input/Output ioctls", "VIDIOC_ENUMAUDIO", testEnumInputAudio, "v4l2-test-input-output"},
    {"Input/Output ioctls", "VIDIOC_G/S/ENUMINPUT", testInput, "v4l2-test-input-output"},
    {"Input/Output ioctls", "VIDIOC_ENUMAUDOUT", testEnumOutputAudio, "v4l2-test-input-output"},
    {"Input/Output ioctls", "VIDIOC_G/S/ENUMOUTPUT", testOutput, "v4l2-test-input-output"},
    {"Input/Output ioctls", "VIDIOC_G/S_AUDIO", testInputAudio, "v4l2-test-input-output"},
    {"Input/Output ioctls", "VIDIOC_G/S_AUDOUT", testOutputAudio, "v4l2-test-input-output"},

    /* v4l2-test-io-config */
    {"Input/Output configuration ioctls", "VIDIOC_ENUM/G/S/QUERY_STD", testStd,
     "v4l2-test-io-config"},
    {"Input/Output configuration ioctls", "VIDIOC_ENUM/G/S/QUERY_DV_PRESETS", testPresets,
     "v4l2-test-io-config"},
    {"Input/Output configuration ioctls", "VIDIOC_G/S_DV_TIMINGS", testCustomTimings,
     "v4l2-test-io-config"},

    /* v4l2-test-controls */
    {"Control ioctls", "VIDIOC_QUERYCTRL/MENU", testQueryControls, "v4l2-test-controls"},
    {"Control ioctls", "VIDIOC_G/S_CTRL", testSimpleControls, "v4l2-test-controls"},
    {"Control ioctls", "VIDIOC_G/S/TRY_EXT_CTRLS", testExtendedControls, "v4l2-test-controls"},

    /* v4l2-test-formats */
    {"Format ioctls", "VIDIOC_ENUM_FMT/FRAMESIZES/FRAMEINTERVALS", testEnumFormats,
     "v4l2-test-formats"},
    {"Format ioctls", "VIDIOC_G_FBUF", testFBuf, "v4l2-test-formats"},
    {"Format ioctls", "VIDIOC_G_FMT", testFormats, "v4l2-test-formats"},
    {"Format ioctls", "VIDIOC_G_SLICED_VBI_CAP", testSlicedVBICap, "v4l2-test-formats"},

    /* v4l2-test-streaming */
    {"Buffer ioctls", "VIDIOC_REQBUFS/CREATE_BUFS/QUERYBUF", testReqBufs, "v4l2-test-streaming"},
    {"Buffer ioctls", "VIDIOC_PREPARE_BUF", testPrepareBuf, "v4l2-test-streaming"},
    {"Buffer ioctls", "VIDIOC_QUERYBUF/mmap/munmap (MMAP)", testMmap, "v4l2-test-streaming"},
    {"Buffer ioctls", "VIDIOC_QBUF/DQBUF/STREAMON (MMAP)", testStreamMmap, "v4l2-test-streaming"},
    {"Buffer ioctls", "VIDIOC_QBUF/DQBUF/STREAMON (USERPTR)", testStreamUserptr,
     "v4l2-test-streaming"},
    {"Buffer ioctls", "VIDIOC_EXPBUF/QBUF/DQBUF (DMABUF)", testDmabuf, "v4l2-test-streaming"},
};

const size_t test_table_size = sizeof(test_table) / sizeof(test_table[0]);
