/*
 * Failure, warning and information lines of the test modules.
 *
 *   fail(fmt, ...)      prints "\t\tfail: <module>(<line>): " + text and
 *                       returns 1 from the calling function;
 *   fail_on_test(cond)  the same with the condition's text when cond holds;
 *   dc_warn(fmt, ...)   counts a warning, prints "\t\twarn: " + text if -v;
 *   dc_info(fmt, ...)   prints "\t\tinfo: " + text if -vv.
 *
 * <module> is the source file's base name without extension.
 */
#pragma once

#include "devconform.h"

#define fail(fmt, ...)                                                   \
    do {                                                                 \
        report_fail(__FILE__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__); \
        return 1;                                                        \
    } while (0)

#define fail_on_test(test)       \
    do {                         \
        if (test)                \
            fail("%s\n", #test); \
    } while (0)

#define dc_warn(fmt, ...) report_warn(__FILE__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)
#define dc_info(fmt, ...) report_info(__FILE__, __LINE__, fmt __VA_OPT__(, ) __VA_ARGS__)

/* Ends an open-ended enumeration that a driver never ends: use it after
 * index idx was answered with success, so that a driver with exactly
 * enum_limit entries passes. */
#define fail_on_endless(idx, what)                                                          \
    do {                                                                                    \
        if ((idx) >= enum_limit)                                                            \
            fail("the driver never ended the enumeration of %s (stopped after %u)\n", what, \
                 enum_limit);                                                               \
    } while (0)
