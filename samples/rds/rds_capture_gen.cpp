// Writes a sample reception to standard output: a few records without
// signal, a station name, a RadioText, and the noise a real receiver sees
// (repeated blocks, a group 0B, an unknown block number).
#include <cstdio>

#include "rds_records.h"

using namespace rds_records;

int main()
{
    std::vector<Record> recs;
    for (int i = 0; i < 3; i++)
        recs.push_back(no_signal());
    append(recs, station_name("TOOLKIT "));
    recs.push_back(block(D, 0x4142));              // repeated block number: skipped
    append(recs, name_segment("IGNORED!", 3, 1));  // group 0B: ignored
    recs.push_back(block(6, 0));
    append(recs, radio_text("Now playing: the test pattern of the capture toolkit demo"));
    std::string out = bytes(recs);
    return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
