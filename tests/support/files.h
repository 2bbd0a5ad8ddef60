// Whole files in and out, for tests.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The file's bytes; empty when it cannot be read.
std::string read_file(const std::string &path);
std::vector<uint8_t> read_file_bytes(const std::string &path);

// Replaces the file's content; false when that failed.
bool write_file(const std::string &path, std::string_view bytes);
bool write_file(const std::string &path, const std::vector<uint8_t> &bytes);

// Writes the bytes to a new file in the temporary folder whose name ends in
// `suffix`; returns its path. The caller removes it.
std::string temp_file(const std::string &content, const std::string &suffix = ".y4m");
