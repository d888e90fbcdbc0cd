// OpenAL Soft's wave-file output for a test program: every device the program opens writes what it
// plays to File (each device opened rewrites it). Define one at namespace scope, so it is set up at
// static initialisation, before any device opens; its folder goes when the program ends.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

struct TWaveCapture {
    std::filesystem::path Dir, File;
    bool Configured = false;

    // Tag names the folder (the process id is added); General holds extra lines of the [general]
    // section, each ending in a newline.
    TWaveCapture(const std::string& Tag, const std::string& General)
        : Dir(std::filesystem::temp_directory_path() / (Tag + "_" + std::to_string(getpid()))),
          File(Dir / "capture.wav") {
        std::filesystem::create_directories(Dir);
        std::ofstream(Dir / "alsoft.conf") << "[general]\n"
                                           << General << "frequency=22050\nchannels=mono\nsample-type=int16\n\n[wave]\nfile="
                                           << File.string() << "\n";
        setenv("ALSOFT_DRIVERS", "wave", 1);
        setenv("ALSOFT_CONF", (Dir / "alsoft.conf").c_str(), 1);
        Configured = true;
    }
    ~TWaveCapture() {
        std::error_code Ec;
        std::filesystem::remove_all(Dir, Ec);
    }
    TWaveCapture(const TWaveCapture&) = delete;
    TWaveCapture& operator=(const TWaveCapture&) = delete;
};
