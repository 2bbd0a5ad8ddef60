/* Shorthands for the fault tables of v4l2-test-input-output. */
#pragma once

#include <cstring>
#include <functional>
#include <string>

#include "sim-fixture.h"

/* Builds the expected failure line of the input-output module, with its line number already masked
   as N. */
inline std::string io_fail(const std::string &text)
{
    return fail_line("v4l2-test-input-output", text);
}

/* Edits one record of the simulated state. */
template <class Rec>
breaker edit_entry(std::vector<Rec> sim_io_state::*list, size_t i, std::function<void(Rec &)> f)
{
    /* at() throws std::out_of_range when a row names a record the preset lacks, instead of writing
       past the list. */
    return [=](sim_device &d) { f((d.state.io.*list).at(i)); };
}

inline breaker tuner0(std::function<void(v4l2_tuner &)> f)
{
    /* Changes only the first tuner's description; a preset without tuners makes at(0) throw. */
    return [=](sim_device &d) { f(d.state.tuner.tuners.at(0).desc); };
}

inline breaker modulator0(std::function<void(v4l2_modulator &)> f)
{
    return [=](sim_device &d) { f(d.state.tuner.modulators.at(0).desc); };
}

inline breaker input(size_t i, std::function<void(v4l2_input &)> f)
{
    /* The member pointer selects which list of sim_io_state the index refers to. */
    return edit_entry(&sim_io_state::inputs, i, f);
}

inline breaker output(size_t i, std::function<void(v4l2_output &)> f)
{
    return edit_entry(&sim_io_state::outputs, i, f);
}

inline breaker audio_in(size_t i, std::function<void(v4l2_audio &)> f)
{
    return edit_entry(&sim_io_state::audio_inputs, i, f);
}

inline breaker audio_out(size_t i, std::function<void(v4l2_audioout &)> f)
{
    return edit_entry(&sim_io_state::audio_outputs, i, f);
}
