/* State of the simulated controls request family; its family file fills it in. */
#pragma once

struct sim_controls_state {
};
