// Reads an FLV file back: the header, the chain of tags with their sizes,
// the onMetaData numbers and the AVC tags.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct flv_tag {
    uint8_t type;
    uint32_t timestamp;  // milliseconds, extension byte included
    std::string data;
};

struct flv_summary {
    bool valid = false;
    std::string error;
    std::vector<flv_tag> tags;
    std::vector<std::pair<std::string, double>> metadata;
    int sequence_headers = 0, pictures = 0, keyframes = 0;
    double metadata_value(const std::string &name) const;
};

uint32_t be(const std::string &s, size_t pos, int n);
flv_summary read_flv(const std::string &bytes);
