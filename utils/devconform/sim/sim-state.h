/*
 * State of one simulated node: one sub-record per request family, each in
 * its own header so that families do not step on each other.
 */
#pragma once

#include "sim-controls-state.h"
#include "sim-core-state.h"
#include "sim-debug-state.h"
#include "sim-formats-state.h"
#include "sim-io-config-state.h"
#include "sim-io-state.h"
#include "sim-queue-state.h"
#include "sim-std-state.h"
#include "sim-tuner-state.h"

struct sim_state {
    sim_core_state core;
    sim_debug_state debug;
    sim_tuner_state tuner;
    sim_io_state io;
    sim_std_state std;
    sim_controls_state controls;
    sim_formats_state formats;
    sim_io_config_state io_config;
    sim_queue_state queue;
};
