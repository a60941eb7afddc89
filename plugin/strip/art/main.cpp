// jstrip_art FOLDER: writes the channel-strip editor's pictures into FOLDER.
#include <QString>

#include <cstdio>
#include <string>

#include "art.h"

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: jstrip_art FOLDER\n");
        return 2;
    }
    std::string error;
    if (!jstrip::art::writePictures(QString::fromLocal8Bit(argv[1]), &error)) {
        std::fprintf(stderr, "jstrip_art: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
