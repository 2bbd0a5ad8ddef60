// The RDS fuzz entry on the generated seeds and the corpus in the
// repository.
#include "rds_fuzz.h"
#include "rds_records.h"
#include "seed_replay.h"

using namespace rds_records;

// The seeds are replayed through rds_fuzz_records under the name fuzz_rds.
TEST(FuzzReplay, RdsSeeds)
{
    // One longer reception joins a no_signal record, a station name, a name segment, a single
    // block and radio text, so one seed holds several kinds of record.
    std::vector<Record> reception;
    reception.push_back(no_signal());
    append(reception, station_name("TOOLKIT "));
    append(reception, name_segment("IGNORED!", 3, 1));
    reception.push_back(block(6, 0));
    append(reception, radio_text("Now playing: the test pattern of the capture toolkit demo"));
    // Each seed is one leading byte, 0 or 1, followed by the bytes of its records.
    std::vector<std::string> seeds = {
        std::string(1, '\0') + bytes(station_name("RADIO 1 ")),
        std::string(1, '\1') + bytes(radio_text("Some text")),
        std::string(1, '\0') + bytes(reception),
    };
    replay_seeds("fuzz_rds", seeds, rds_fuzz_records);
}
