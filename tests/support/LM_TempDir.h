// A fresh, empty folder for one test, removed with everything in it when the object ends. Made with
// mkdtemp under the system's temporary folder, so tests running in parallel (ctest -j, several test
// programs) never share one, and a test that dies leaves nothing a later run could trip over.
// Hold one as a fixture member: every test gets its own folder.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

class TTempDir {
public:
    // Tag starts the folder's name, so a leftover is easy to trace to its test program.
    explicit TTempDir(std::string_view Tag = "lm_test") {
        std::string Pattern = (std::filesystem::temp_directory_path() / (std::string(Tag) + "_XXXXXX")).string();
        if (!::mkdtemp(Pattern.data())) {
            ADD_FAILURE() << "cannot make a temporary folder from " << Pattern;
            return;
        }
        Path = Pattern + "/";
    }
    ~TTempDir() {
        std::error_code Ec;
        if (!Path.empty()) std::filesystem::remove_all(Folder(), Ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    std::filesystem::path Folder() const { return std::filesystem::path(Path).parent_path(); }
    std::string File(std::string_view Name) const { return Path + std::string(Name); }

    std::string Path;   // the folder, with a trailing separator
};
