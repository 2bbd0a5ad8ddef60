/* State of the simulated formats request family; its family file fills it in. */
#pragma once

struct sim_formats_state {
};
