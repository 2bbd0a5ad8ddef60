// Builds the 6-byte status records an SAA6588 chip returns, so that tests and
// the demo can describe a reception as station names and texts.
#ifndef RDS_RECORDS_H
#define RDS_RECORDS_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace rds_records {

using Record = std::array<uint8_t, 6>;

enum Block { A = 0, B = 1, C = 2, D = 3 };

// One record: block number in bits 7-5, signal flag in bit 4.
inline Record block(int no, int word, bool signal = true, uint8_t tail = 0)
{
    return Record{static_cast<uint8_t>((no << 5) | (signal ? 0x10 : 0)),
                  static_cast<uint8_t>((word >> 8) & 0xff),
                  static_cast<uint8_t>(word & 0xff),
                  tail,
                  static_cast<uint8_t>(tail + 1),
                  static_cast<uint8_t>(tail + 2)};
}

inline Record no_signal() { return Record{0x00, 0x12, 0x34, 0, 0, 0}; }

// Information word of block B: group type, version (0 = A, 1 = B), traffic
// programme flag, programme type and the five group-specific bits.
inline int block_b_word(int type, int version, int spare, int tp = 0, int pty = 0)
{
    int b1 = (type << 4) | (version << 3) | (tp << 2) | ((pty >> 3) & 3);
    int b2 = ((pty & 7) << 5) | (spare & 0x1f);
    return (b1 << 8) | b2;
}

inline int chars(char hi, char lo)
{
    return (static_cast<uint8_t>(hi) << 8) | static_cast<uint8_t>(lo);
}

inline void append(std::vector<Record> &out, const std::vector<Record> &more)
{
    out.insert(out.end(), more.begin(), more.end());
}

// One whole group: blocks A, B, C and D.
inline std::vector<Record> group(int pi, int b_word, int c_word, int d_word)
{
    return {block(A, pi), block(B, b_word), block(C, c_word), block(D, d_word)};
}

// Group 0A (or 0B with version 1) carrying segment `seg` of a station name.
inline std::vector<Record> name_segment(const std::string &name8, int seg, int version = 0,
                                        int pi = 0x1234)
{
    std::string n = name8;
    n.resize(8, ' ');
    return group(pi, block_b_word(0, version, seg), 0xe0cd, chars(n[2 * seg], n[2 * seg + 1]));
}

// Group 2A (or 2B) carrying segment `seg` of a 64-character RadioText.
inline std::vector<Record> text_segment(const std::string &text64, int seg, int version = 0,
                                        int ab_flag = 0, int pi = 0x1234)
{
    std::string t = text64;
    t.resize(64, ' ');
    return group(pi, block_b_word(2, version, (ab_flag << 4) | seg),
                 chars(t[4 * seg], t[4 * seg + 1]), chars(t[4 * seg + 2], t[4 * seg + 3]));
}

inline std::vector<Record> station_name(const std::string &name8)
{
    std::vector<Record> out;
    for (int seg = 0; seg < 4; seg++)
        append(out, name_segment(name8, seg));
    return out;
}

inline std::vector<Record> radio_text(const std::string &text64)
{
    std::vector<Record> out;
    for (int seg = 0; seg < 16; seg++)
        append(out, text_segment(text64, seg));
    return out;
}

inline std::string bytes(const std::vector<Record> &records)
{
    std::string out;
    for (const Record &r : records)
        out.append(reinterpret_cast<const char *>(r.data()), r.size());
    return out;
}

}  // namespace rds_records

#endif
