// Writes the binary inputs of the bundled default package into a folder: the updater stage, a
// firmware image for the internal flash and the two SiWx917 images. They are made here, at build
// time, so that the repository holds no opaque binaries; their bytes only have to be the same on
// every build (a fixed pseudo-random sequence) and plausible in size.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace {

bool write(const std::string& path, size_t size, uint32_t seed) {
    std::vector<char> bytes(size);
    uint32_t x = seed;
    for (char& byte : bytes) {
        x = x * 1664525u + 1013904223u;
        byte = (char)(x >> 24);
    }
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), (std::streamsize)bytes.size());
    return (bool)out;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: default_package_inputs FOLDER\n");
        return 2;
    }
    const std::string dir = argv[1];
    bool ok = write(dir + "/updater.bin", 48 * 1024, 1) &&
              write(dir + "/firmware.bin", 200 * 1024, 2) &&
              write(dir + "/nwp.rps", 120 * 1024, 3) && write(dir + "/app.rps", 60 * 1024, 4);
    if (!ok)
        std::fprintf(stderr, "default_package_inputs: cannot write into %s\n", dir.c_str());
    return ok ? 0 : 1;
}
