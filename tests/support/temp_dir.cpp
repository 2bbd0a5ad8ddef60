/*
 * Creates a uniquely named folder with mkdtemp under the system temporary directory and removes it
 * recursively on destruction.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <filesystem>
#include <system_error>

temp_dir::temp_dir(const std::string &prefix)
{
    std::string tmpl = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (mkdtemp(tmpl.data()))
        path_ = tmpl;
}

temp_dir::~temp_dir()
{
    if (path_.empty())
        return;
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}
