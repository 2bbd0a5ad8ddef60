/* State of the simulated io-config request family; its family file fills it in. */
#pragma once

struct sim_io_config_state {
};
