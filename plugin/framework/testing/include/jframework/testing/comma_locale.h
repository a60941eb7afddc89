// A process locale whose decimal separator is a comma (German), made for the test from the
// system's locale sources into a folder of its own, so that a test can show that the framework
// reads "2.5" as two and a half whatever the locale. Restores the "C" locale when it goes.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

class CommaLocale {
public:
    CommaLocale()
    {
        static const Folder folder;
        if (folder.path.empty()) return;
        setenv("LOCPATH", folder.path.c_str(), 1);
        active_ = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr && std::localeconv()->decimal_point[0] == ',';
    }
    ~CommaLocale()
    {
        std::setlocale(LC_ALL, "C");
        unsetenv("LOCPATH");
    }
    bool active() const { return active_; }

private:
    // Made once per test program and removed when it ends.
    struct Folder {
        std::string path = make();
        ~Folder()
        {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
    };
    static std::string make()
    {
        const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("jframework_locale_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        const std::string command = "localedef -c -i de_DE -f UTF-8 '" + (folder / "de_DE.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 && !std::filesystem::exists(folder / "de_DE.UTF-8")) {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
            return {};
        }
        return folder.string();
    }
    bool active_ = false;
};

// Skips the calling test with a reason when no comma locale could be made.
#define REQUIRE_COMMA_LOCALE(locale) \
    if (!(locale).active()) GTEST_SKIP() << "no comma-decimal locale (localedef -i de_DE) here"
