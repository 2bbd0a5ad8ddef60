// Fuzz entry of libnodescan, shared by fuzz_nodescan and the seed replay
// test. The input describes a sysfs tree as a list of commands; the tree is
// built in memory and scanned, and the queries run on every node found.
//
// Command: one byte, then its strings (a length byte, modulo 128, then that
// many bytes). Bits 0-1 of the command byte give the kind, bits 2-3 the
// class folder ("video4linux", "sound", "dvb", "misc"):
//   0 device  <path> <modalias>   devices/<path>/modalias
//   1 node    <path> <uevent>     devices/<path>/uevent, and the class entry
//                                 named after its last component linking to it
//                                 (by a relative path, as the kernel does)
//   2 link    <name> <target>     class entry <name> linking to <target> as is
//   3 file    <path> <content>    any file under the root
// Paths stay inside the tree: empty, "." and ".." components are dropped.
#ifndef NODESCAN_FUZZ_H
#define NODESCAN_FUZZ_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

int nodescan_fuzz_tree(const uint8_t *data, size_t size);

// The entry's work: builds the tree, scans it and runs the queries. Returns
// the list as sorted lines ("<device> <node> <type> <bus> <major>:<minor>
// <path>", virtual device numbers left out).
std::vector<std::string> nodescan_fuzz_list(const uint8_t *data, size_t size);
// Scans the tree the library is set to (its root and file calls) likewise.
std::vector<std::string> nodescan_fuzz_scan();

// When on, every tree is also written to a temporary folder and scanned
// there through the system's file calls; a different list is a finding.
// The replay test turns it on, so that the in-memory tree stays true to
// the disk.
void nodescan_fuzz_compare_with_disk(bool on);

#endif
