/*
 * Parses an FLV byte string into an flv_summary. read_flv checks the 13-byte header, then walks
 * the tag chain and verifies each tag's trailing size. Script tags go to read_metadata and video
 * tags to read_video, and both add to the same summary. The walk stops at the first problem with
 * error set; valid becomes true only after every tag has been read.
 */
#include "support/flv_reader.h"

#include <cmath>
#include <cstring>

// This is a linear search where the first pair with the name wins; NAN means absent, so callers
// test the result with std::isnan.
double flv_summary::metadata_value(const std::string &name) const
{
    for (auto &m : metadata)
        if (m.first == name)
            return m.second;
    return NAN;
}

// Returns the big-endian value of n bytes at pos; for example, bytes 00 00 09 with n = 3 give 9.
// The caller keeps pos + n within s.
uint32_t be(const std::string &s, size_t pos, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++)
        v = v << 8 | (uint8_t)s[pos + i];
    return v;
}

namespace {

// "onMetaData", then an ECMA array of numbers.
void read_metadata(flv_summary &f, const std::string &d)
{
    // Skips 3 bytes (the type byte and 2-byte length of the name), the 10 characters of
    // "onMetaData", and 5 bytes (the array marker and its 4-byte count).
    size_t p = 3 + 10 + 5;
    while (p + 2 <= d.size()) {
        uint32_t len = be(d, p, 2);
        // An entry needs a 2-byte name length, the name, a type byte and 8 bytes of double; an
        // empty name or a cut entry ends the list.
        if (!len || p + 2 + len + 9 > d.size())
            break;
        std::string name = d.substr(p + 2, len);
        p += 2 + len;
        // The type byte at p is skipped unchecked; the next 8 bytes are a big-endian IEEE double,
        // rebuilt as bits and then copied into v.
        uint64_t bits = (uint64_t)be(d, p + 1, 4) << 32 | be(d, p + 5, 4);
        double v;
        memcpy(&v, &bits, sizeof(v));
        f.metadata.push_back({name, v});
        p += 9;
    }
}

// An AVC video tag; false when it is malformed.
bool read_video(flv_summary &f, const std::string &d)
{
    // Codec ID 7 (AVC) sits in the low nibble. d[1] is the packet type, with 0 meaning a sequence
    // header. Bytes 2 to 4 hold the composition time, so NAL units start at byte 5.
    if (d.size() < 5 || ((uint8_t)d[0] & 0x0f) != 7) {
        f.error = "not AVC";
        return false;
    }
    if (d[1] == 0) {
        f.sequence_headers++;
        return true;
    }
    f.pictures++;
    // A high nibble of 1 marks a keyframe.
    f.keyframes += ((uint8_t)d[0] >> 4) == 1;
    // Length-prefixed NAL units fill the tag exactly.
    size_t p = 5;
    while (p + 4 <= d.size())
        p += 4 + be(d, p, 4);
    // For example, a 12-byte tag holding one 3-byte unit ends exactly at 5 + 4 + 3 = 12.
    if (p != d.size()) {
        f.error = "NAL lengths do not fill the tag";
        return false;
    }
    return true;
}

}  // namespace

flv_summary read_flv(const std::string &s)
{
    flv_summary f;
    if (s.size() < 13 || s.compare(0, 3, "FLV") || s[3] != 1 || s[4] != 1 || be(s, 5, 4) != 9 ||
        be(s, 9, 4) != 0) {
        f.error = "bad file header";
        return f;
    }
    for (size_t pos = 13; pos < s.size();) {
        if (pos + 11 > s.size()) {
            f.error = "tag header cut";
            return f;
        }
        uint32_t size = be(s, pos + 1, 3);
        size_t data = pos + 11;
        // The data and the 4-byte back pointer after it must fit in s, and the pointer must equal
        // size + 11; a 20-byte tag, for example, is followed by 31.
        if (data + size + 4 > s.size() || be(s, data + size, 4) != size + 11) {
            f.error = "bad tag size at " + std::to_string(pos);
            return f;
        }
        // The extension byte becomes bits 24 to 31 of the timestamp.
        flv_tag tag{(uint8_t)s[pos], be(s, pos + 4, 3) | (uint32_t)(uint8_t)s[pos + 7] << 24,
                    s.substr(data, size)};
        if (tag.type == 0x12)
            read_metadata(f, tag.data);
        else if (tag.type == 9 && !read_video(f, tag.data))
            return f;
        f.tags.push_back(tag);
        pos = data + size + 4;
    }
    f.valid = true;
    return f;
}
