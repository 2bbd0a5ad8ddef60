/*
 * Test entries and the table that fixes their run order. Every entry takes
 * the node record and returns 0 (pass), -ENOSYS (not supported), 1 (a check
 * failed) or, for a few, an unexpected error number.
 */
#pragma once

#include <cstddef>

#include "devconform.h"

typedef int (*test_entry_fn)(struct node *node);

struct test_entry {
    const char *group; /* heading printed before the first entry of a group */
    const char *name;
    test_entry_fn fn;
    const char *module; /* source name of the module holding fn */
};

extern const test_entry test_table[];
extern const size_t test_table_size;

/* v4l2-test-debug */
int testChipIdent(struct node *node);
int testRegister(struct node *node);
int testLogStatus(struct node *node);

/* v4l2-test-input-output */
int testTuner(struct node *node);
int testTunerFreq(struct node *node);
int testModulator(struct node *node);
int testModulatorFreq(struct node *node);
int testEnumInputAudio(struct node *node);
int testInput(struct node *node);
int testInputAudio(struct node *node);
int testEnumOutputAudio(struct node *node);
int testOutput(struct node *node);
int testOutputAudio(struct node *node);

/* v4l2-test-controls */
int testQueryControls(struct node *node);
int testSimpleControls(struct node *node);
int testExtendedControls(struct node *node);

/* v4l2-test-io-config */
int testStd(struct node *node);
int testPresets(struct node *node);
int testCustomTimings(struct node *node);

/* v4l2-test-formats */
int testEnumFormats(struct node *node);
int testFBuf(struct node *node);
int testFormats(struct node *node);
int testSlicedVBICap(struct node *node);

/* v4l2-test-streaming */
int testReqBufs(struct node *node);
int testPrepareBuf(struct node *node);
int testMmap(struct node *node);
int testStreamMmap(struct node *node);
int testStreamUserptr(struct node *node);
int testDmabuf(struct node *node);
