/* The request families of the simulated device; one line per family. */
#include "sim.h"

// Each family is defined in its own source file with external linkage, and these declarations let
// the table below point at them.
extern const sim_family sim_core_family;
extern const sim_family sim_debug_family;
extern const sim_family sim_std_family;
extern const sim_family sim_formats_family;
extern const sim_family sim_io_config_family;
extern const sim_family sim_tuner_family;
extern const sim_family sim_io_family;
extern const sim_family sim_controls_family;
extern const sim_family sim_queue_family;

const sim_family *const sim_families[] = {
    &sim_core_family,    &sim_debug_family,     &sim_std_family,
    &sim_formats_family, &sim_io_config_family, &sim_tuner_family,
    &sim_io_family,      &sim_controls_family,  &sim_queue_family,
};

// The count follows from the array size, so adding a family takes one declaration and one entry
// above.
const size_t sim_families_count = sizeof(sim_families) / sizeof(sim_families[0]);
