// A temporary folder that is removed with everything in it when the object
// goes out of scope.
#pragma once

#include <string>

class temp_dir {
public:
    // The folder's name starts with `prefix`; an empty path() means that it
    // could not be made.
    explicit temp_dir(const std::string &prefix = "toolkit-test");
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;

    const std::string &path() const { return path_; }
    // The path of `name` inside the folder.
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};
