// The sysfs fuzz entry on seeds made from the sample machine (one seed per
// class folder, with every device's modalias file) and on the corpus in the
// repository.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "nodescan_fuzz.h"
#include "sample_machine.h"
#include "seed_replay.h"

namespace fs = std::filesystem;

namespace {

void add_text(std::string &out, const std::string &s)
{
    ASSERT_LT(s.size(), 128u) << s;
    out += static_cast<char>(s.size());
    out += s;
}

void add_command(std::string &out, int kind, int cls, const std::string &a, const std::string &b)
{
    out += static_cast<char>(kind | cls << 2);
    add_text(out, a);
    add_text(out, b);
}

// The sample machine's files (modalias files, and the uevent files of class
// `cls`) and class entries of `cls`, as commands.
std::string tree_seed(const std::string &root, const std::string &cls, int cls_bits)
{
    std::string out;
    for (const fs::directory_entry &e : fs::recursive_directory_iterator(root)) {
        std::string rel = e.path().lexically_relative(root).string();
        if (e.is_symlink()) {
            if (rel.rfind("class/" + cls + "/", 0) == 0) {
                std::string target =
                    fs::relative(fs::read_symlink(e.path()), e.path().parent_path()).string();
                add_command(out, 2, cls_bits, e.path().filename().string(), target);
            }
        } else if (e.is_regular_file()) {
            std::ifstream in(e.path());
            std::string content((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
            if (e.path().filename() == "modalias" || rel.find("/" + cls + "/") != std::string::npos)
                add_command(out, 3, cls_bits, rel, content);
        }
    }
    return out;
}

}  // namespace

TEST(FuzzReplay, NodescanSeeds)
{
    std::vector<std::string> seeds;
    {
        FakeSysfs sysfs;
        build_sample_machine(sysfs);
        const char *const classes[] = {"video4linux", "sound", "dvb"};
        for (int i = 0; i < 3; i++)
            seeds.push_back(tree_seed(sysfs.root(), classes[i], i));
    }
    // A node command, a link out of the tree and a link loop.
    std::string odd;
    add_command(odd, 1, 0, "pci0000:00/0000:00:02.0/video4linux/video0", "MAJOR=81\nMINOR=0\n");
    add_command(odd, 2, 1, "card9", "../../../../../../../../../proc/self");
    add_command(odd, 2, 2, "dvb0.loop0", "dvb0.loop0");
    seeds.push_back(odd);
    nodescan_fuzz_compare_with_disk(true);
    replay_seeds("fuzz_nodescan", seeds, nodescan_fuzz_tree);
    nodescan_fuzz_compare_with_disk(false);
}

// The in-memory tree the target scans, made from the sample machine's seeds,
// lists what the sample machine on disk lists.
TEST(FuzzReplay, NodescanMemoryTreeListsAsTheSampleMachine)
{
    std::vector<std::string> seeds, on_disk;
    {
        FakeSysfs sysfs;
        build_sample_machine(sysfs);
        const char *const classes[] = {"video4linux", "sound", "dvb"};
        for (int i = 0; i < 3; i++)
            seeds.push_back(tree_seed(sysfs.root(), classes[i], i));
        on_disk = nodescan_fuzz_scan();
    }
    std::vector<std::string> in_memory;
    for (const std::string &s : seeds) {
        std::vector<std::string> lines =
            nodescan_fuzz_list(reinterpret_cast<const uint8_t *>(s.data()), s.size());
        in_memory.insert(in_memory.end(), lines.begin(), lines.end());
    }
    std::sort(in_memory.begin(), in_memory.end());
    EXPECT_GT(on_disk.size(), 5u);
    EXPECT_EQ(in_memory, on_disk);
}
